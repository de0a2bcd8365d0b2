import { Component, type ErrorInfo, type ReactNode } from 'react';
import { Link } from 'react-router-dom';
import { useI18n } from '../i18n/I18nProvider';
import { FALLBACK_PATH } from './fallbackPath';

interface BoundaryProps {
  children: ReactNode;
  // A change of this value (the page's path) drops a caught error, so moving
  // to another screen renders that screen afresh.
  resetKey?: string;
  // Only for the log line and the styling: a page's failure sits inside the
  // shell, the shell's covers the window.
  scope: 'page' | 'shell';
}

interface BoundaryState {
  error: unknown;
  failed: boolean;
  resetKey?: string;
}

// Catches a render error below it, logs it with the component stack and shows
// it with a way back, instead of an empty window.
export class ErrorBoundary extends Component<BoundaryProps, BoundaryState> {
  state: BoundaryState = { error: undefined, failed: false, resetKey: this.props.resetKey };

  static getDerivedStateFromError(error: unknown): Partial<BoundaryState> {
    return { error, failed: true };
  }

  static getDerivedStateFromProps(props: BoundaryProps, state: BoundaryState): Partial<BoundaryState> | null {
    if (props.resetKey === state.resetKey) return null;
    return { resetKey: props.resetKey, error: undefined, failed: false };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error(`corvantique: a ${this.props.scope} failed to render`, error, info.componentStack);
  }

  private retry = () => this.setState({ error: undefined, failed: false });

  render() {
    if (!this.state.failed) return this.props.children;
    return <Failure error={this.state.error} scope={this.props.scope} onRetry={this.retry} />;
  }
}

function Failure({ error, scope, onRetry }: { error: unknown; scope: 'page' | 'shell'; onRetry: () => void }) {
  const { t } = useI18n();
  const detail = error instanceof Error ? error.message : String(error);
  return (
    <section className={`failure failure-${scope}`} role="alert">
      <h1>{t('common.pageFailed')}</h1>
      <p className="hint">{t('common.pageFailedHint')}</p>
      {detail && <pre className="failure-detail">{detail}</pre>}
      <div className="actions">
        <button type="button" className="primary" onClick={onRetry}>
          {t('common.reload')}
        </button>
        <Link className="button-link" to={FALLBACK_PATH} onClick={onRetry}>
          {t('common.toAlbums')}
        </Link>
      </div>
    </section>
  );
}
