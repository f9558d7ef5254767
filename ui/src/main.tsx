import './startupMark';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import App from './App';
import ErrorBoundary from './components/common/ErrorBoundary';
import './index.css';
import { markStartup } from './lib/startupMarks';

markStartup('modules evaluated');

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <ErrorBoundary label="window">
      <App />
    </ErrorBoundary>
  </StrictMode>,
);
