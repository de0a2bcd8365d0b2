import type { LucideIcon } from 'lucide-react';
import type { ButtonHTMLAttributes } from 'react';

// A round button showing only an icon: its label is the accessible name and
// the tooltip (a `title` given, such as a reason it is disabled, wins).
export function IconButton({
  icon: Icon,
  label,
  className,
  title,
  ...rest
}: { icon: LucideIcon; label: string } & Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'children'>) {
  return (
    <button
      type="button"
      {...rest}
      className={className ? `icon-button ${className}` : 'icon-button'}
      aria-label={label}
      title={title ?? label}
    >
      <Icon aria-hidden="true" />
    </button>
  );
}
