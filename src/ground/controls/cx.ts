import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

export function cx(...values: ClassValue[]): string {
  return twMerge(clsx(values));
}
