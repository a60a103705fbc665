export function SecretBadge() {
  return <span className="rs-badge rs-secret">SECRET</span>;
}

export function Spinner({ label }: { label: string }) {
  return (
    <span role="status" className="rs-spinner-wrap">
      <span className="rs-spinner" aria-hidden="true" />
      {label}
    </span>
  );
}
