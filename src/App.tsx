import { useEffect, useState } from "react";

export function App() {
  const [probe, setProbe] = useState("");
  useEffect(() => {
    const q = (window as unknown as { __QUILLORY__?: { invoke(c: string, a?: object): Promise<unknown> } }).__QUILLORY__;
    if (!q) return;
    q.invoke("nope", {}).then(
      (v) => setProbe("ok " + JSON.stringify(v)),
      (e) => setProbe("err " + JSON.stringify(e)),
    );
  }, []);
  return <main data-ql-root="">Quillory {probe}</main>;
}
