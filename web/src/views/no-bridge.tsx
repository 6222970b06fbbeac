import { Unplug } from "lucide-react";
import { noBridgeText } from "@/api";
import { Empty, EmptyMedia, EmptyTitle } from "@/components/ui/empty";

// Opened anywhere but in Linkward's own windows, the page has nothing true to show.
export function NoBridgeView() {
  return (
    <Empty role="alert" className="h-full">
      <EmptyMedia variant="icon">
        <Unplug />
      </EmptyMedia>
      <EmptyTitle>{noBridgeText}</EmptyTitle>
    </Empty>
  );
}
