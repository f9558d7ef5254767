// The window's menu, drawn in the page: every item's id goes to the back end as "menu-action",
// where the native menu's handler acts on it; the multiplexer switch stays here. The table is in
// menus.ts, the state and keyboard in useMenuBar.
import { Fragment } from 'react';
import { themeTokens } from '../../lib/theme';
import { menus } from './menus';
import { MenuRow, panelClass, panelShadow } from './MenuRow';
import { useMenuBar } from './useMenuBar';

export default function MenuBar() {
  const { open, setOpen, openSub, setOpenSub, barRef, topRefs, onTopKeyDown, onMenuKeyDown, labelOf, choose } = useMenuBar();
  // The font stays a style: the build's CSS step spells system-ui out as a list of fonts.
  return (
    <div
      ref={barRef}
      role="menubar"
      aria-label="Menu"
      className="relative z-50 flex h-[28px] w-full shrink-0 select-none items-stretch border-b border-zeph-border bg-zeph-background text-[12px]"
      style={{ fontFamily: 'system-ui, sans-serif' }}
      data-testid="menu-bar"
    >
      {menus.map((menu, index) => (
        <div key={menu.label} className="relative">
          <button
            ref={(el) => {
              topRefs.current[index] = el;
            }}
            type="button"
            role="menuitem"
            aria-haspopup="menu"
            aria-expanded={open === index}
            tabIndex={index === 0 ? 0 : -1}
            className="h-full bg-transparent px-[10px] outline-none focus:bg-[var(--zeph-surface)]"
            style={{ background: open === index ? themeTokens.colors.backgroundTop : undefined }}
            data-menu={menu.label}
            onClick={() => {
              setOpen(open === index ? null : index);
              setOpenSub(null);
            }}
            onKeyDown={(e) => onTopKeyDown(e, index)}
            onPointerEnter={() => {
              if (open !== null && open !== index) {
                setOpen(index);
                setOpenSub(null);
              }
            }}
          >
            {menu.label}
          </button>
          {open === index && (
            <div
              role="menu"
              aria-label={menu.label}
              data-menu-panel={index}
              className={`absolute left-0 top-full min-w-[220px] ${panelClass}`}
              style={panelShadow}
              onKeyDown={(e) => onMenuKeyDown(e, index, null)}
            >
              {menu.entries.map((entry, i) => {
                if (entry.kind === 'separator') return <div key={i} role="separator" className="my-1 h-px bg-zeph-border" />;
                if (entry.kind === 'item')
                  return (
                    <MenuRow
                      key={entry.id}
                      label={labelOf(entry.label)}
                      hint={entry.hint}
                      testId={entry.id}
                      onClick={() => choose(entry.id)}
                      onPointerEnter={() => setOpenSub(null)}
                    />
                  );
                return (
                  <Fragment key={entry.label}>
                    <div className="relative">
                      <MenuRow
                        label={entry.label}
                        hint="▸"
                        highlighted={openSub === entry.label}
                        submenu={{ expanded: openSub === entry.label }}
                        testId={entry.label}
                        onClick={() => setOpenSub(openSub === entry.label ? null : entry.label)}
                        onPointerEnter={() => setOpenSub(entry.label)}
                      />
                      {openSub === entry.label && (
                        <div
                          role="menu"
                          aria-label={entry.label}
                          data-submenu={entry.label}
                          className={`absolute top-0 z-10 -mt-1 min-w-[200px] ${panelClass} left-[calc(100%+2px)]`}
                          style={panelShadow}
                          onKeyDown={(e) => onMenuKeyDown(e, index, entry.label)}
                        >
                          {entry.items.map((sub) => (
                            <MenuRow key={sub.id} label={sub.label} testId={sub.id} onClick={() => choose(sub.id)} />
                          ))}
                        </div>
                      )}
                    </div>
                  </Fragment>
                );
              })}
            </div>
          )}
        </div>
      ))}
    </div>
  );
}
