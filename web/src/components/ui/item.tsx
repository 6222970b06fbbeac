import * as React from "react";
import { cva, type VariantProps } from "class-variance-authority";
import { cn } from "@/lib/utils";

const itemVariants = cva("flex items-center", {
  variants: {
    size: {
      default: "min-h-16 gap-4 px-6 py-3",
      lg: "gap-4 px-6 py-4",
    },
  },
  defaultVariants: { size: "default" },
});

export function Item({ className, size, ...props }: React.ComponentProps<"div"> & VariantProps<typeof itemVariants>) {
  return <div data-slot="item" className={cn(itemVariants({ size }), className)} {...props} />;
}

export function ItemMedia({ className, ...props }: React.ComponentProps<"div">) {
  return <div data-slot="item-media" className={cn("flex shrink-0 items-center justify-center", className)} {...props} />;
}

export function ItemContent({ className, ...props }: React.ComponentProps<"div">) {
  return <div data-slot="item-content" className={cn("min-w-0 flex-1", className)} {...props} />;
}

export function ItemTitle({ className, ...props }: React.ComponentProps<"div">) {
  return <div data-slot="item-title" className={cn("text-sm font-medium", className)} {...props} />;
}

export function ItemDescription({ className, ...props }: React.ComponentProps<"div">) {
  return <div data-slot="item-description" className={cn("text-[13px] text-muted-foreground", className)} {...props} />;
}

export function ItemActions({ className, ...props }: React.ComponentProps<"div">) {
  return <div data-slot="item-actions" className={cn("flex shrink-0 items-center gap-3", className)} {...props} />;
}
