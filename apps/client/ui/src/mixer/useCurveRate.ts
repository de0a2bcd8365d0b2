import { usePlayer } from '../player/PlayerProvider';
import { DEFAULT_RATE } from './eqCurve';

// The curve is drawn at the rate the local output receives.
export function useCurveRate(): number {
  const rate = usePlayer().output?.actualFormat?.rate;
  return rate && rate > 0 ? rate : DEFAULT_RATE;
}
