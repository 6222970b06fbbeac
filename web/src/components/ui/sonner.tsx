import * as React from "react";
import { Toaster as Sonner, type ToasterProps } from "sonner";

// The theme lives in a class on <html>; toasts follow it when the system scheme flips while they show.
function subscribeToTheme(onChange: () => void): () => void {
  const observer = new MutationObserver(onChange);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
  return () => observer.disconnect();
}

const isDark = () => document.documentElement.classList.contains("dark");

const themeTokens = {
  "--normal-bg": "var(--popover)",
  "--normal-text": "var(--popover-foreground)",
  "--normal-border": "var(--border)",
} as React.CSSProperties;

export function Toaster({ style, ...props }: ToasterProps) {
  const dark = React.useSyncExternalStore(subscribeToTheme, isDark);
  return <Sonner theme={dark ? "dark" : "light"} style={{ ...themeTokens, ...style }} {...props} />;
}
