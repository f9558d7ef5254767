// The program's settings that the page needs, from the back end's one settings table: the
// bridge hands them over with the page, so they are there before any script of ours runs.
export interface PageSettings {
  github_api: string;
  github_web: string;
  starter_account: string;
  vercel_web: string;
  netlify_app: string;
  // The application token for the hosted service when none is stored: a setting of the build.
  app_token: string;
}

declare global {
  interface Window {
    __ZEPH_SETTINGS__?: Partial<PageSettings>;
  }
}

export function pageSettings(): PageSettings {
  const given = window.__ZEPH_SETTINGS__ ?? {};
  return {
    github_api: given.github_api ?? '',
    github_web: given.github_web ?? '',
    starter_account: given.starter_account ?? '',
    vercel_web: given.vercel_web ?? '',
    netlify_app: given.netlify_app ?? '',
    app_token: given.app_token ?? '',
  };
}
