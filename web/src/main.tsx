import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { followSystemTheme } from "./theme";
import { MainView } from "./views/main";
import { PickerView } from "./views/picker";

followSystemTheme();

// Both windows load this page; the fragment is read once and never watched.
const isPicker = location.hash === "#picker";

createRoot(document.getElementById("root")!).render(<StrictMode>{isPicker ? <PickerView /> : <MainView />}</StrictMode>);
