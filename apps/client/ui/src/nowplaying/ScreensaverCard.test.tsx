import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import { KEYS, storage } from '../storage';
import { VisualizerProvider } from '../theme/VisualizerProvider';
import { ScreensaverCard } from './ScreensaverCard';

function mount() {
  storage.setLanguage('en');
  render(
    <I18nProvider>
      <VisualizerProvider>
        <ScreensaverCard />
      </VisualizerProvider>
    </I18nProvider>,
  );
}

const pressed = () =>
  screen
    .getAllByRole('button')
    .filter((b) => b.getAttribute('aria-pressed') === 'true')
    .map((b) => `${b.querySelector('svg.choice-icon') ? '[icon] ' : ''}${b.textContent?.trim()}`);

describe('screensaver settings card', () => {
  it('stores each choice at once and offers the palettes of the chosen style', () => {
    mount();
    expect(pressed()).toEqual(['[icon] Classic', 'Rainbow']);
    expect(screen.getByRole('group', { name: 'Bar colours' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Dunes/ }));
    expect(pressed()).toEqual(['[icon] Dunes', 'From cover']);
    expect(screen.getByRole('group', { name: 'Palette' })).toBeTruthy();
    expect(screen.queryByRole('group', { name: 'Bar colours' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Mono' }));
    expect(window.localStorage.getItem(KEYS.visualizerStyle)).toBe('dunes');
    expect(window.localStorage.getItem(KEYS.visualizerPalette)).toBe('mono');
    fireEvent.click(screen.getByRole('button', { name: /Spectrum/ }));
    fireEvent.click(screen.getByRole('button', { name: 'From theme' }));
    expect(window.localStorage.getItem(KEYS.visualizerClassic)).toBe('theme');
  });

  it('the two switches store their flags; with the visualizer off no style is offered', () => {
    mount();
    fireEvent.click(screen.getByRole('switch', { name: /Open when playback starts/ }));
    expect(window.localStorage.getItem(KEYS.screensaverAuto)).toBe('0');
    fireEvent.click(screen.getByRole('switch', { name: /Visualizer on the Now Playing screen/ }));
    expect(window.localStorage.getItem(KEYS.visualizer)).toBe('0');
    expect(screen.queryByRole('button', { name: /Aurora/ })).toBeNull();
  });
});
