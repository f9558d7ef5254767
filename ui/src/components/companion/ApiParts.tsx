// What the API panel's two views share: the routes by category and the method's badge.
import { apiCategories, apiRoutes } from '../../lib/apiRoutes';
import { methodColors, themeTokens } from '../../lib/theme';

export const byCategory = apiCategories
  .map((category) => ({ category, routes: apiRoutes.filter((r) => r.category === category) }))
  .filter((group) => group.routes.length > 0);

export function MethodBadge({ method, small = false }: { method: string; small?: boolean }) {
  return (
    <span
      className={`shrink-0 rounded font-bold uppercase text-zeph-background ${small ? 'px-1 text-[9px]' : 'px-1.5 py-0.5 text-[10px]'}`}
      style={{ background: methodColors[method] ?? themeTokens.colors.textSecondary }}
    >
      {method}
    </span>
  );
}
