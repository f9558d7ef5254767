// The window's two faces: the guided beginner layout and the full one.
export type Mode = 'beginner' | 'advanced';
