import { describe, expect, it } from "vitest";
import {
  foldersBetween,
  homeKindFor,
  homeName,
  homeParentHint,
  isUnderRoot,
  localDate,
  newNoteNames,
  parentDir,
  pickNextHome,
  resolveHomeFor,
  rootOf,
  sameRoot,
  toUiPath,
  trimSlash,
  type HomeKind,
} from "./paths";

describe("path forms", () => {
  // A backslash is a character of a Linux file name: turning it into "/" would name another file.
  it.each([
    ["/home/ann/a.md", "/home/ann/a.md"],
    ["/n/..\\victim.md", "/n/..\\victim.md"],
    ["/n/back\\slash.md", "/n/back\\slash.md"],
    ["/n/\\\\?\\C:\\a.md", "/n/\\\\?\\C:\\a.md"],
  ])("toUiPath %s", (input, out) => expect(toUiPath(input)).toBe(out));

  it("rootOf keeps a backslash at the end of a folder's name", () => {
    expect(rootOf("/n/dir\\")).toBe("/n/dir\\");
    expect(rootOf("/n/dir\\/")).toBe("/n/dir\\");
  });

  it.each([
    ["C:/Notes//", "C:/Notes/", "C:/Notes"],
    ["/n/notes//", "/n/notes/", "/n/notes"],
    ["/", "/", "/"],
    ["//", "/", "/"],
    ["/n", "/n", "/n"],
  ])("trimSlash and rootOf of %s", (input, trimmed, root) => {
    expect(trimSlash(input)).toBe(trimmed);
    expect(rootOf(input)).toBe(root);
  });

  it.each([
    ["C:/a.md", "C:"],
    ["/a.md", "/"],
    ["a.md", "/"],
    ["/n/b/c.md", "/n/b"],
  ])("parentDir %s", (input, out) => expect(parentDir(input)).toBe(out));

  it.each([
    ["C:/NotesOld/a.md", "C:/Notes", false],
    ["C:/Notes", "C:/Notes", true],
    ["C:/Notes/a.md", "C:/Notes/", true],
    ["/a", "/", true],
  ])("isUnderRoot %s in %s", (p, r, out) => expect(isUnderRoot(p, r)).toBe(out));

  it("sameRoot never matches an empty root", () => {
    expect(sameRoot("", "")).toBe(false);
    expect(sameRoot("/n/", "/n")).toBe(true);
  });

  it("foldersBetween a home and a deep file skips the root", () => {
    expect(foldersBetween("C:/Notes", "C:/Notes/a/b/c.md")).toEqual(["C:/Notes/a", "C:/Notes/a/b"]);
    expect(foldersBetween("/", "/a/b.md")).toEqual(["/a"]);
    expect(foldersBetween("/n", "/m/a.md")).toEqual([]);
  });
});

describe("home kinds and resolution", () => {
  const git = (root: string | null) => () => root;
  it.each<[string, string[], string | null, string | null, string, HomeKind]>([
    ["C:/Notes/proj/a.md", ["C:/Notes"], "C:/Notes/proj", null, "C:/Notes/proj", "git"],
    ["C:/Notes/proj/docs/a.md", ["C:/Notes/proj/docs"], "C:/Notes/proj", null, "C:/Notes/proj/docs", "opened"],
    ["C:/Code/a.md", ["C:/Code"], "C:/Code", null, "C:/Code", "opened"],
    ["C:/loose/a.md", ["C:/Notes"], null, null, "C:/loose", "passing"],
    ["/u/Quillory/a.md", [], null, "/u/Quillory", "/u/Quillory", "default"],
    ["/n", ["/n"], null, null, "/", "passing"],
    ["/n/a/b.md", ["/n/", "/n/a"], null, null, "/n/a", "opened"],
  ])("%s with opened %j and git %s", (path, opened, gitRoot, def, root, kind) => {
    expect(resolveHomeFor(path, opened, git(gitRoot), def)).toEqual({ root, kind });
  });

  it.each<[HomeKind | null, HomeKind, HomeKind]>([
    ["git", "passing", "git"],
    ["passing", "opened", "opened"],
    ["git", "opened", "opened"],
    ["default", "opened", "default"],
    [null, "passing", "passing"],
  ])("homeKindFor %s + %s = %s", (existing, next, out) => {
    expect(homeKindFor("/x", "/u/Quillory", existing, next)).toBe(out);
  });

  it("the default root is always the default kind", () => {
    expect(homeKindFor("/u/Quillory/", "/u/Quillory", "opened", "opened")).toBe("default");
  });

  it("pickNextHome takes the most recent other home, else the fallback", () => {
    const s = [
      { root: "/a", lastActive: 5 },
      { root: "/b", lastActive: 9 },
      { root: "/c", lastActive: 9 },
    ];
    expect(pickNextHome(s, "/x", "/d")).toBe("/b");
    expect(pickNextHome(s, "/b", "/d")).toBe("/c");
    expect(pickNextHome([{ root: "/a", lastActive: 1 }], "/a", "/d")).toBe("/d");
  });
});

describe("names", () => {
  it("new note names", () => {
    const date = localDate(new Date(2025, 2, 5));
    expect(date).toBe("2025-03-05");
    expect(newNoteNames("default", date).slice(0, 2)).toEqual(["2025-03-05.md", "2025-03-05 2.md"]);
    const other = newNoteNames("opened", date);
    expect([other[0], other[1], other[99], other.length]).toEqual(["Untitled.md", "Untitled 2.md", "Untitled 100.md", 100]);
  });

  it.each([
    ["C:/Users/ann/Notes", "Notes", "Users/ann"],
    ["/Notes", "Notes", "/"],
    ["/a/b/c/notes/", "notes", "b/c"],
    ["/", "/", "/"],
  ])("homeName and hint of %s", (root, name, hint) => {
    expect(homeName(root)).toBe(name);
    expect(homeParentHint(root)).toBe(hint);
  });
});
