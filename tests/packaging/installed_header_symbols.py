#!/usr/bin/env python3
"""Every function an installed header declares is one the library exports.

A consumer calls what the headers declare; a declaration the library does not
export compiles and then fails to link. The headers under INCLUDE_DIR/tavelo
are parsed together (clang's JSON syntax tree) and every function, method or
extern variable they declare without a body (inline, template, defaulted,
deleted, pure virtual and private members aside) must be among the dynamic
symbols LIBRARY defines.

  installed_header_symbols.py INCLUDE_DIR GENERATED_INCLUDE_DIR LIBRARY
"""
import glob
import json
import os
import shutil
import subprocess
import sys

DECLS = {"FunctionDecl", "CXXMethodDecl", "CXXConstructorDecl", "CXXDestructorDecl", "CXXConversionDecl"}


def declared(include_dir, generated_dir):
    headers = sorted(glob.glob(os.path.join(include_dir, "tavelo", "*", "*.h")))
    if not headers:
        sys.exit(f"FAIL: no headers under {include_dir}/tavelo")
    source = "".join(f"#include <{os.path.relpath(h, include_dir)}>\n" for h in headers)
    clang = shutil.which("clang++")
    if not clang:
        sys.exit("FAIL: clang++ not found (script/bootstrap installs it)")
    run = subprocess.run([clang, "-std=c++20", "-fsyntax-only", "-I", include_dir, "-I", generated_dir,
                          "-Xclang", "-ast-dump=json", "-x", "c++", "-"],
                         input=source, capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit("FAIL: the installed headers do not compile together:\n" + run.stderr)
    found = {}
    own = os.path.realpath(os.path.join(include_dir, "tavelo")) + os.sep

    # The file of a node is given only where it changes, in the order of the
    # dump; walk answers the last one its subtree named.
    # Private members are the library's own: a consumer cannot call them.
    def walk(node, file, in_template, private=False):
        loc = node.get("loc", {})
        file = loc.get("file") or loc.get("expansionLoc", {}).get("file") or file
        kind = node.get("kind")
        if kind in ("ClassTemplateDecl", "FunctionTemplateDecl", "ClassTemplatePartialSpecializationDecl"):
            in_template = True
        mangled = node.get("mangledName")
        if (mangled and not in_template and not node.get("isImplicit") and file
                and os.path.realpath(file).startswith(own)):
            if kind in DECLS:
                body = any(c.get("kind") == "CompoundStmt" for c in node.get("inner", []))
                skip = (node.get("inline") or body or node.get("constexpr") or node.get("explicitlyDeleted")
                        or node.get("explicitlyDefaulted") or node.get("pure")
                        or private)
                if not skip:
                    found[mangled] = (os.path.relpath(os.path.realpath(file), include_dir), node.get("name"))
            elif kind == "VarDecl" and node.get("storageClass") == "extern":
                found[mangled] = (os.path.relpath(os.path.realpath(file), include_dir), node.get("name"))
        if kind == "CXXRecordDecl":
            access = "private" if node.get("tagUsed") == "class" else "public"
            for child in node.get("inner", []) or []:
                if child.get("kind") == "AccessSpecDecl":
                    access = child.get("access")
                file = walk(child, file, in_template, access == "private")
            return file
        for child in node.get("inner", []) or []:
            file = walk(child, file, in_template)
        return file

    walk(json.loads(run.stdout), None, False)
    return found


def exported(library):
    run = subprocess.run(["nm", "-D", "--defined-only", "--format=posix", library],
                         capture_output=True, text=True, check=True)
    return {line.split()[0].split("@")[0] for line in run.stdout.splitlines() if line.strip()}


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    include_dir, generated_dir, library = sys.argv[1:]
    found = declared(include_dir, generated_dir)
    symbols = exported(library)
    missing = sorted((where, mangled) for mangled, (where, _) in found.items() if mangled not in symbols)
    if missing:
        names = subprocess.run(["c++filt"], input="\n".join(m for _, m in missing), capture_output=True,
                               text=True).stdout.splitlines()
        print(f"FAIL: installed headers declare {len(missing)} functions {os.path.basename(library)} "
              "does not export:", file=sys.stderr)
        for (where, _), name in zip(missing, names):
            print(f"  {where}: {name}", file=sys.stderr)
        return 1
    print(f"PASS: the {len(found)} functions the installed headers declare are all exported")
    return 0


if __name__ == "__main__":
    sys.exit(main())
