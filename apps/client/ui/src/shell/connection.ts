import { createContext, useContext } from 'react';
import type { ChannelStatus } from '../events/channel';

export const ConnectionContext = createContext<ChannelStatus>('offline');

export function useConnection(): ChannelStatus {
  return useContext(ConnectionContext);
}
