// The page's wire types held to the sample the back end writes (tests/ui/wire_records_test.cpp
// keeps wire-records.json equal to what it writes). The type check (npm run typecheck) fails
// when a field differs in name, kind or presence; the cases below read the sample the way the
// page does.
import { describe, expect, it } from 'vitest';
import records from './wire-records.json';
import { closedSessionFromEntry } from '../stores/sessionStore';
import type { BuildProject, ListEntry, MobileDevice } from './wire';

type Same<A, B> = (<T>() => T extends A ? 1 : 2) extends <T>() => T extends B ? 1 : 2 ? true : false;
type RequiredKeys<T> = { [K in keyof T]-?: object extends Pick<T, K> ? never : K }[keyof T];

// Each field the back end writes is in the type and each field of the type is one it writes;
// the values fit the type; what the back end may leave out is optional in the type.
type Fits<Type, Every, Fewest = Every> = [
  Same<keyof Type, keyof Every>,
  Every extends Type ? true : false,
  Fewest extends Type ? true : false,
  [RequiredKeys<Type>] extends [keyof Fewest] ? true : false,
];
const held: {
  ListEntry: Fits<ListEntry, (typeof records.ListEntry)['every field'], (typeof records.ListEntry)['fewest fields']>;
  BuildProject: Fits<BuildProject, (typeof records.BuildProject)['every field']>;
  MobileDevice: Fits<MobileDevice, (typeof records.MobileDevice)['every field']>;
} = {
  ListEntry: [true, true, true, true],
  BuildProject: [true, true, true, true],
  MobileDevice: [true, true, true, true],
};

describe('the wire records', () => {
  it('are each held to the sample', () => expect(Object.keys(held).sort()).toEqual(Object.keys(records).sort()));

  it('give a closed session every field of a list entry', () => {
    expect(closedSessionFromEntry(records.ListEntry['every field'])).toEqual({
      sessionName: 'shop',
      title: 'Shop',
      initialDir: '/home/ada/ZephForge/shop',
      toolId: 'claude',
      origin: 'desktop',
      platform: 'linux',
      createdAt: 1700000000,
      lastUpdated: 1700000100,
      attached: true,
      live: true,
    });
    expect(closedSessionFromEntry(records.ListEntry['fewest fields'])).toEqual({
      sessionName: 'old',
      title: 'old',
      initialDir: undefined,
      toolId: undefined,
      origin: undefined,
      platform: undefined,
      createdAt: 1700000000,
      lastUpdated: 1700000000,
      attached: false,
      live: false,
    });
  });
});
