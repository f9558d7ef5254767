// Imported first by the entry module, so it runs before any other module of the script.
import { markStartup } from './lib/startupMarks';

markStartup('script started');
