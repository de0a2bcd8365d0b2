// The library screens play through the one player of the signed-in tree.
export { usePlayer } from '../player/PlayerProvider';
