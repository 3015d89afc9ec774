import { afterEach, describe, expect, it } from "vitest";
import { consumeBufferAdoption, editorParking, markBufferAdoption, PARKED_MAX } from "./parking";
import { createEditorState } from "../editor/core/state";

const entry = (doc: string) => ({ state: createEditorState({ doc }), scroll: null });

afterEach(() => editorParking.clear());

describe("editorParking", () => {
  it("keeps the 19 most recently parked; the 20th evicts the oldest; parking again makes it newest", () => {
    for (let i = 0; i < PARKED_MAX; i++) editorParking.park(`/d/${i}.md`, entry(String(i)));
    editorParking.park("/d/0.md", entry("0 again"));
    editorParking.park("/d/new.md", entry("new"));
    expect(editorParking.keys()).toHaveLength(19);
    expect(editorParking.has("/d/1.md")).toBe(false);
    expect(editorParking.has("/d/0.md")).toBe(true);
    expect(editorParking.take("/d/0.md")?.state.doc.toString()).toBe("0 again");
    expect(editorParking.take("/d/0.md")).toBeUndefined();
  });

  it("drop records the reason once; take forgets it; no reason means park", () => {
    editorParking.park("/a.md", entry("a"));
    editorParking.drop("/a.md", "close");
    expect(editorParking.has("/a.md")).toBe(false);
    expect(editorParking.leaving("/a.md")).toBe("close");
    expect(editorParking.leaving("/a.md")).toBe("park");
    editorParking.drop("/b.md", "delete");
    editorParking.take("/b.md");
    expect(editorParking.leaving("/b.md")).toBe("park");
  });

  it("rekey moves the path and what lies under it, not its look-alikes", () => {
    editorParking.park("/h/dir/a.md", entry("a"));
    editorParking.park("/h/dir", entry("dir"));
    editorParking.park("/h/dir2/b.md", entry("b"));
    editorParking.drop("/h/dir/gone.md", "delete");
    editorParking.rekey("/h/dir", "/h/moved");
    expect(editorParking.keys()).toEqual(["/h/moved/a.md", "/h/moved", "/h/dir2/b.md"]);
    expect(editorParking.leaving("/h/moved/gone.md")).toBe("delete");
    expect(editorParking.take("/h/moved/a.md")?.state.doc.toString()).toBe("a");
  });
});

describe("buffer adoption", () => {
  it("answers once for the marked path and is empty afterwards", () => {
    markBufferAdoption("/n/note.md");
    expect(consumeBufferAdoption("/n/other.md")).toBe(false);
    expect(consumeBufferAdoption("/n/note.md")).toBe(false);
    markBufferAdoption("/n/note.md");
    expect(consumeBufferAdoption("/n/note.md")).toBe(true);
    expect(consumeBufferAdoption("/n/note.md")).toBe(false);
  });
});
