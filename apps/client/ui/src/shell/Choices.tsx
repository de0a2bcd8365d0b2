import type { ButtonHTMLAttributes, HTMLAttributes, ReactNode } from 'react';

type ButtonExtras = Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type' | 'onClick' | 'aria-pressed' | 'children'> & {
  [data: `data-${string}`]: string | undefined;
};

// A row of buttons, one for each option, the chosen ones shown pressed. What
// a press does is the caller's: it may choose the option or, pressed again,
// clear it. `joined` sets the buttons side by side without gaps; `spaced`
// keeps a gap below the row, above the content it filters.
export function Choices<T>({
  options,
  chosen,
  onChoose,
  children,
  keyOf = String,
  buttonProps,
  look,
  ...rest
}: {
  options: readonly T[];
  chosen: (option: T) => boolean;
  onChoose: (option: T) => void;
  children: (option: T) => ReactNode;
  keyOf?: (option: T) => string;
  buttonProps?: (option: T) => ButtonExtras;
  look?: 'joined' | 'spaced';
} & Omit<HTMLAttributes<HTMLDivElement>, 'children' | 'className'>) {
  return (
    <div {...rest} className={look ? `choices ${look}` : 'choices'}>
      {options.map((option) => (
        <button key={keyOf(option)} type="button" {...buttonProps?.(option)} aria-pressed={chosen(option)} onClick={() => onChoose(option)}>
          {children(option)}
        </button>
      ))}
    </div>
  );
}
