export * from "../settings/theme";
