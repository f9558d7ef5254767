import './startupMark';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import App from './App';
import ErrorBoundary from './components/common/ErrorBoundary';
import './index.css';
import { markStartup } from './lib/startupMarks';
import { applyUiFont } from './lib/uiFont';

markStartup('modules evaluated');
// Before the first render, which would otherwise search for every family the system lacks.
applyUiFont();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <ErrorBoundary label="window">
      <App />
    </ErrorBoundary>
  </StrictMode>,
);
