import type { ReactNode } from "react";

export function FoldList({ title, count, extra, children }: { title: string; count: number; extra?: string; children: ReactNode }) {
  if (!(count > 0)) return null;
  return (
    <details className="rs-fold">
      <summary>
        {title} ({count}
        {extra ? ` ${extra}` : ""})
      </summary>
      {children}
    </details>
  );
}

export function LineList({ texts }: { texts: string[] }) {
  return (
    <ul className="rs-lines">
      {texts.map((text, i) => (
        <li key={i}>{text}</li>
      ))}
    </ul>
  );
}
