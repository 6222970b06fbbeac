import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { connected } from "./api";
import { followSystemTheme } from "./theme";
import { MainView } from "./views/main";
import { NoBridgeView } from "./views/no-bridge";
import { PickerView } from "./views/picker";

followSystemTheme();

// Both windows load this page; the fragment is read once and never watched.
const isPicker = location.hash === "#picker";

const view = !connected ? <NoBridgeView /> : isPicker ? <PickerView /> : <MainView />;

createRoot(document.getElementById("root")!).render(<StrictMode>{view}</StrictMode>);
