#!/usr/bin/env python3
"""Interface descriptions to C++: reads the IDL subset the programs use and writes one header and
one source per library (interfaces, enums, records, identifiers, the registrar's type-library
table and the dispatch tables). Anything outside the subset is refused with file and line."""

import argparse
import os
import re
import sys


class Refused(Exception):
    def __init__(self, file, line, text):
        super().__init__(f"{file}:{line}: error: {text}")


# Integer and pointer-sized types with their C++ spelling, size and alignment.
SCALARS = {
    "HRESULT": ("HRESULT", 4), "LONG": ("LONG", 4), "long": ("LONG", 4), "ULONG": ("ULONG", 4),
    "DWORD": ("DWORD", 4), "INT": ("INT", 4), "int": ("INT", 4), "UINT": ("UINT", 4),
    "SHORT": ("SHORT", 2), "short": ("SHORT", 2), "USHORT": ("USHORT", 2), "WORD": ("WORD", 2),
    "BYTE": ("BYTE", 1), "BOOL": ("BOOL", 4), "VARIANT_BOOL": ("VARIANT_BOOL", 2),
    "LONGLONG": ("LONGLONG", 8), "ULONGLONG": ("ULONGLONG", 8), "hyper": ("LONGLONG", 8),
    "LONG_PTR": ("LONG_PTR", 8), "ULONG_PTR": ("ULONG_PTR", 8), "BSTR": ("BSTR", 8),
    "LPWSTR": ("LPWSTR", 8), "GUID": ("GUID", 16),
}
# Imports the platform layer already answers.
SYSTEM_IMPORTS = {"oaidl.idl", "ocidl.idl", "unknwn.idl", "wtypes.idl", "objidl.idl"}
BASES = {"IUnknown", "IDispatch"}

TOKEN = re.compile(r'\s+|//[^\n]*|/\*.*?\*/|"(?:[^"\\\n]|\\.)*"|[A-Za-z_][A-Za-z0-9_]*|'
                   r'0[xX][0-9A-Fa-f]+|[0-9]+(?:\.[0-9]+)?|.', re.S)
GUID = re.compile(r"[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$")


def tokenize(path, text):
    tokens, line, pos = [], 1, 0
    while pos < len(text):
        # A GUID is read whole, so that its digits and dashes stay one token.
        if GUID.match(text[pos:pos + 36]):
            tokens.append((text[pos:pos + 36], line))
            pos += 36
            continue
        m = TOKEN.match(text, pos)
        t = m.group(0)
        if not t.isspace() and not t.startswith("//") and not t.startswith("/*"):
            if t == '"':
                raise Refused(path, line, "unterminated string")
            tokens.append((t, line))
        line += t.count("\n")
        pos = m.end()
    return tokens


class Parser:
    def __init__(self, path, text, known):
        self.path, self.tokens, self.at = path, tokenize(path, text), 0
        self.known = known  # type name -> ("enum"|"record"|"interface", object)
        self.imports, self.interfaces, self.enums, self.records, self.library = [], [], [], [], None

    def refuse(self, text, line=None):
        if line is None:
            line = self.tokens[min(self.at, len(self.tokens) - 1)][1] if self.tokens else 1
        raise Refused(self.path, line, text)

    def peek(self, ahead=0):
        i = self.at + ahead
        return self.tokens[i][0] if i < len(self.tokens) else None

    # Whether a list goes on before its closing token; the end of the file inside one is refused.
    def more(self, close):
        if self.peek() is None:
            self.refuse("unexpected end of file")
        return self.peek() != close

    def line(self):
        return self.tokens[min(self.at, len(self.tokens) - 1)][1]

    def next(self):
        if self.at >= len(self.tokens):
            self.refuse("unexpected end of file")
        t = self.tokens[self.at][0]
        self.at += 1
        return t

    def expect(self, want):
        line = self.line()
        t = self.next()
        if t != want:
            self.refuse(f"expected '{want}', found '{t}'", line)

    def name(self):
        line = self.line()
        t = self.next()
        if not re.match(r"[A-Za-z_]\w*$", t):
            self.refuse(f"expected a name, found '{t}'", line)
        return t

    def string(self):
        line = self.line()
        t = self.next()
        if not t.startswith('"'):
            self.refuse(f"expected a string, found '{t}'", line)
        return t[1:-1]

    # [name, name(value), ...] -> {name: value or True}, each checked against what the construct allows.
    def attributes(self, allowed, what):
        attrs = {}
        if self.peek() != "[":
            return attrs
        self.next()
        while True:
            line = self.line()
            key = self.name()
            if key not in allowed:
                self.refuse(f"attribute '{key}' is not supported on {what}", line)
            value = True
            if self.peek() == "(":
                self.next()
                if key == "uuid":
                    value = self.next()
                    if not GUID.match(value):
                        self.refuse(f"malformed uuid '{value}'", line)
                elif key == "helpstring":
                    value = self.string()
                else:
                    value = self.next()
                self.expect(")")
            attrs[key] = value
            if self.peek() == ",":
                self.next()
                continue
            self.expect("]")
            return attrs

    def parse(self):
        while self.peek() is not None:
            self.top()
        return self

    def top(self):
        t, line = self.peek(), self.line()
        if t == "import":
            self.next()
            self.imports.append((self.string(), line))
            self.expect(";")
        elif t == "typedef":
            self.typedef()
        elif t == "[" or t == "interface":
            attrs = self.attributes({"uuid", "object", "dual", "oleautomation", "local", "helpstring", "external",
                                     "version", "lcid"}, "this declaration")
            kind_line = self.line()
            kind = self.next()
            if kind == "interface":
                self.interface(attrs, kind_line)
            elif kind == "library":
                self.library_(attrs, kind_line)
            else:
                self.refuse(f"'{kind}' is not supported", kind_line)
        else:
            self.refuse(f"'{t}' is not supported", line)

    def type_(self):
        line = self.line()
        t = self.next()
        if t == "SAFEARRAY":
            self.expect("(")
            inner = self.next()
            if inner != "BSTR":
                self.refuse(f"SAFEARRAY({inner}) is not supported", line)
            self.expect(")")
            base = ("SAFEARRAY*", 8, "array")
        elif t in SCALARS:
            base = SCALARS[t] + ("scalar",)
        elif t in self.known:
            kind = self.known[t][0]
            base = (t, {"enum": 4, "record": None, "interface": 8}[kind], kind)
        elif t in ("enum", "struct", "union", "const", "unsigned", "signed", "char", "float", "double", "VARIANT"):
            self.refuse(f"type '{t}' is not supported", line)
        else:
            self.refuse(f"unknown type '{t}'", line)
        stars = 0
        while self.peek() == "*":
            self.next()
            stars += 1
        return {"name": base[0], "size": base[1], "kind": base[2], "stars": stars, "line": line}

    def typedef(self):
        self.expect("typedef")
        line = self.line()
        kind = self.next()
        if kind not in ("enum", "struct"):
            self.refuse(f"typedef {kind} is not supported", line)
        tag = self.name()
        if not tag.startswith("tag"):
            self.refuse(f"the {kind} '{tag}' needs a tag name starting with 'tag'", line)
        self.expect("{")
        if kind == "enum":
            values, nxt = [], 0
            while self.more("}"):
                n = self.name()
                if self.peek() == "=":
                    self.next()
                    neg = self.peek() == "-"
                    if neg:
                        self.next()
                    vline = self.line()
                    v = self.next()
                    try:
                        nxt = int(v, 0) * (-1 if neg else 1)
                    except ValueError:
                        self.refuse(f"enum value '{v}' is no number", vline)
                values.append((n, nxt))
                nxt += 1
                if self.peek() == ",":
                    self.next()
            self.expect("}")
            alias = self.name()
            self.expect(";")
            item = {"tag": tag, "name": alias, "values": values}
            self.enums.append(item)
            self.known[alias] = ("enum", item)
            self.known[tag] = ("enum", item)
        else:
            fields = []
            while self.more("}"):
                ft = self.type_()
                if ft["kind"] == "interface" or ft["kind"] == "array":
                    self.refuse("records hold integers, texts and records only", ft["line"])
                fields.append((ft, self.name()))
                self.expect(";")
            self.expect("}")
            alias = self.name()
            self.expect(";")
            item = {"tag": tag, "name": alias, "fields": fields}
            self.records.append(item)
            self.known[alias] = ("record", item)
            self.known[tag] = ("record", item)

    def interface(self, attrs, line):
        name = self.name()
        if "uuid" not in attrs:
            self.refuse(f"interface '{name}' has no uuid", line)
        item = {"name": name, "attrs": attrs, "methods": [], "line": line, "base": None}
        self.known[name] = ("interface", item)
        if self.peek() == ";" and "external" in attrs:
            self.next()
            self.interfaces.append(item)
            return
        self.expect(":")
        bline = self.line()
        base = self.name()
        if base not in BASES:
            self.refuse(f"interface '{name}' derives from '{base}'; only IUnknown and IDispatch are bases", bline)
        item["base"] = base
        self.expect("{")
        while self.more("}"):
            mattrs = self.attributes({"helpstring", "local", "id"}, "a method")
            mline = self.line()
            ret = self.next()
            if ret != "HRESULT":
                self.refuse(f"method returns '{ret}'; methods return HRESULT", mline)
            mname = self.name()
            self.expect("(")
            params = []
            if self.peek() == "void" and self.peek(1) == ")":
                self.next()
            while self.more(")"):
                pattrs = self.attributes({"in", "out", "retval"}, "a parameter")
                if not pattrs:
                    self.refuse("a parameter needs [in] or [out]", self.line())
                if "retval" in pattrs and "out" not in pattrs:
                    self.refuse("[retval] needs [out]", self.line())
                pt = self.type_()
                pname = self.name()
                if "out" in pattrs and pt["stars"] == 0:
                    self.refuse(f"[out] parameter '{pname}' is no pointer", pt["line"])
                params.append({"attrs": pattrs, "type": pt, "name": pname})
                if self.peek() == ",":
                    self.next()
            self.expect(")")
            self.expect(";")
            item["methods"].append({"name": mname, "attrs": mattrs, "params": params, "line": mline})
        self.expect("}")
        if self.peek() == ";":
            self.next()
        self.interfaces.append(item)

    def library_(self, attrs, line):
        name = self.name()
        for need in ("uuid", "version"):
            if need not in attrs:
                self.refuse(f"library '{name}' has no {need}", line)
        version = str(attrs["version"])
        if not re.match(r"\d+\.\d+$", version):
            self.refuse(f"library version '{version}' is not major.minor", line)
        lib = {"name": name, "attrs": attrs, "coclasses": [], "members": [], "line": line}
        self.expect("{")
        while self.more("}"):
            cattrs = self.attributes({"uuid", "helpstring", "noncreatable"}, "a coclass")
            kline = self.line()
            kind = self.next()
            if kind == "interface" and not cattrs:
                lib["members"].append(self.name())
                self.expect(";")
                continue
            if kind != "coclass":
                self.refuse(f"'{kind}' is not supported in a library", kline)
            cname = self.name()
            if "uuid" not in cattrs:
                self.refuse(f"coclass '{cname}' has no uuid", kline)
            self.expect("{")
            default = None
            while self.more("}"):
                iattrs = self.attributes({"default"}, "a coclass member")
                self.expect("interface")
                iline = self.line()
                iname = self.name()
                if iname not in self.known or self.known[iname][0] != "interface":
                    self.refuse(f"unknown interface '{iname}'", iline)
                if "default" in iattrs or default is None:
                    default = iname
                self.expect(";")
            self.expect("}")
            if self.peek() == ";":
                self.next()
            lib["coclasses"].append({"name": cname, "attrs": cattrs, "default": default})
        self.expect("}")
        if self.peek() == ";":
            self.next()
        self.library = lib


def record_layout(record):
    offset, align = 0, 1
    for ft, _ in record["fields"]:
        if ft["stars"]:
            size = a = 8
        elif ft["kind"] == "record":
            size, a = record_layout(ft_record(ft))
        else:
            size = ft["size"]
            a = min(size, 8) if ft["name"] != "GUID" else 4
        offset = (offset + a - 1) // a * a + size
        align = max(align, a)
    return (offset + align - 1) // align * align, align


_records = {}


def ft_record(ft):
    return _records[ft["name"]]


def cpp_type(t):
    return t["name"] + "*" * t["stars"]


def guid_literal(text):
    return f'win::guid_from_text("{text.upper()}")'


def wide(text):
    return 'L"' + text.replace("\\", "\\\\") + '"'


def generate(parser, stem):
    lib = parser.library
    h = [f"// {stem}: interfaces, records and the type library, generated by midl_lite; edit the IDL instead.",
         "#pragma once", "", "#include <span>", "", '#include "platform/atl/atldispatch.h"',
         '#include "platform/com/allocators.h"', '#include "platform/com/safearray.h"',
         '#include "platform/com/type_library.h"']
    for imp, _ in parser.imports:
        if imp not in SYSTEM_IMPORTS:
            h.append(f'#include "{os.path.splitext(os.path.basename(imp))[0]}.h"')
    h.append("")
    for e in parser.enums:
        h.append(f"enum {e['tag']} {{")
        for n, v in e["values"]:
            h.append(f"  {n} = {v},")
        h.append("};")
        h.append(f"using {e['name']} = {e['tag']};")
        h.append("")
    for r in parser.records:
        _records[r["name"]] = r
        h.append(f"struct {r['tag']} {{")
        for ft, n in r["fields"]:
            h.append(f"  {cpp_type(ft)} {n};")
        h.append("};")
        h.append(f"using {r['name']} = {r['tag']};")
        size, _ = record_layout(r)
        h.append(f"static_assert(sizeof({r['tag']}) == {size});")
        h.append("")
    for i in parser.interfaces:
        if "external" in i["attrs"]:
            continue
        h.append(f"struct {i['name']};")
    h.append("")
    for i in parser.interfaces:
        if "external" in i["attrs"]:
            continue
        h.append(f"struct {i['name']} : {i['base']} {{")
        for m in i["methods"]:
            args = ", ".join(f"{cpp_type(p['type'])} {p['name']}" for p in m["params"])
            h.append(f"  STDMETHOD({m['name']})({args}) PURE;")
        h.append("};")
        h.append(f'QM_DECLARE_IID({i["name"]}, "{i["attrs"]["uuid"].upper()}");')
        h.append("")
    # Dispatch tables of the dual interfaces whose methods all take no argument, the form
    # IDispatchImpl calls.
    for i in parser.interfaces:
        if "external" in i["attrs"] or i["base"] != "IDispatch" or "dual" not in i["attrs"]:
            continue
        if any(m["params"] for m in i["methods"]):
            continue
        h.append("template <>")
        h.append(f"struct ATL::dispatch_table<{i['name']}> {{")
        h.append(f"  static std::span<const dispatch_member<{i['name']}>> members() {{")
        h.append(f"    static const dispatch_member<{i['name']}> table[] = {{")
        for n, m in enumerate(i["methods"]):
            h.append(f"        {{{wide(m['name'])}, 0x{0x60020000 + n:08X}, &{i['name']}::{m['name']}}},")
        h.append("    };")
        h.append("    return table;")
        h.append("  }")
        h.append("};")
        h.append("")
    # Dispatch ids of every method of a dual interface, counted from 0x60020000 in method order.
    for i in parser.interfaces:
        if "external" in i["attrs"] or "dual" not in i["attrs"]:
            continue
        for n, m in enumerate(i["methods"]):
            h.append(f"inline constexpr DISPID DISPID_{i['name']}_{m['name']} = 0x{0x60020000 + n:08X};")
    h.append("")
    if lib:
        h.append(f"inline constexpr GUID LIBID_{lib['name']} = {guid_literal(lib['attrs']['uuid'])};")
        for c in lib["coclasses"]:
            h.append(f"inline constexpr CLSID CLSID_{c['name']} = {guid_literal(c['attrs']['uuid'])};")
        h.append("")
        h.append(f"// The library as the registrar writes it.")
        h.append(f"const win::com::type_library_info& {lib['name']}_type_library();")
    h.append("")

    c = [f"// {stem}: the type library's table, generated by midl_lite; edit the IDL instead.",
         f'#include "{stem}.h"', ""]
    if lib:
        registered = [i for i in parser.interfaces
                      if "dual" in i["attrs"] or "oleautomation" in i["attrs"] or "external" in i["attrs"]]
        registered += [parser.known[n][1] for n in lib["members"]
                       if n in parser.known and parser.known[n][1] not in registered]
        c.append("namespace {")
        for n, i in enumerate(registered):
            c.append(f"constexpr IID k_iid_{n} = {guid_literal(i['attrs']['uuid'])};")
        c.append("const win::com::type_library_interface k_interfaces[] = {")
        for n, i in enumerate(registered):
            c.append(f"    {{&k_iid_{n}, {wide(i['name'])}}},")
        if not registered:
            c.append("    {nullptr, nullptr},")
        c.append("};")
        c.append("}  // namespace")
        c.append("")
        major, minor = str(lib["attrs"]["version"]).split(".")
        lcid = int(str(lib["attrs"].get("lcid", "0")), 0)
        span = "k_interfaces" if registered else "std::span<const win::com::type_library_interface>()"
        c.append(f"const win::com::type_library_info& {lib['name']}_type_library() {{")
        c.append(f"  static const win::com::type_library_info library{{&LIBID_{lib['name']}, {major}, {minor},")
        c.append(f"      {wide(lib['attrs'].get('helpstring', ''))}, {span}, 0x{lcid:x}, {wide(lib['name'])}}};")
        c.append("  return library;")
        c.append("}")
    c.append("")
    return "\n".join(h), "\n".join(c)


def parse_file(path, known, seen):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    parser = Parser(path, text, known)
    # Read imported files for their types before this file's declarations need them.
    for at, (t, line) in enumerate(parser.tokens):
        if t == "import" and at + 1 < len(parser.tokens):
            imp = parser.tokens[at + 1][0].strip('"')
            if imp in SYSTEM_IMPORTS:
                continue
            full = os.path.join(os.path.dirname(path), imp)
            if not os.path.exists(full):
                raise Refused(path, line, f"cannot find import '{imp}'")
            if full not in seen:
                seen.add(full)
                parse_file(full, known, seen)
    return parser.parse()


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("idl")
    ap.add_argument("--out", required=True, help="folder for <stem>.h and <stem>.cpp")
    args = ap.parse_args(argv)
    stem = os.path.splitext(os.path.basename(args.idl))[0]
    try:
        parser = parse_file(args.idl, {}, {os.path.abspath(args.idl)})
        header, source = generate(parser, stem)
    except Refused as e:
        print(e, file=sys.stderr)
        return 1
    os.makedirs(args.out, exist_ok=True)
    for name, text in ((stem + ".h", header), (stem + ".cpp", source)):
        target = os.path.join(args.out, name)
        # Unchanged output keeps its time, so dependents are not rebuilt.
        try:
            with open(target, encoding="utf-8") as f:
                if f.read() == text:
                    continue
        except OSError:
            pass
        with open(target, "w", encoding="utf-8") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
