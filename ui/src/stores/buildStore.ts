// Whether the build panel's run is under way, for the Sidebar's busy dot.
import { createStore } from '../lib/store';

export interface BuildState {
  isBuilding: boolean;
  setIsBuilding: (isBuilding: boolean) => void;
}

export const useBuildStore = createStore<BuildState>((set) => ({
  isBuilding: false,
  setIsBuilding: (isBuilding) => set({ isBuilding }),
}));
