// Built later; until then the settings dialog shows nothing.
export default function SettingsPanel(_props: { onClose: () => void }) {
  return null;
}
