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
    "LPWSTR": ("LPWSTR", 8), "LPCWSTR": ("LPCWSTR", 8), "GUID": ("GUID", 16),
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
        # [external]: declared by hand in the header the IDL imports; described, checked, not declared again.
        external = False
        if kind == "[":
            self.at -= 1
            external = "external" in self.attributes({"external"}, "a typedef")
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
            item = {"tag": tag, "name": alias, "values": values, "external": external}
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
            item = {"tag": tag, "name": alias, "fields": fields, "external": external}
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
                if pt["name"] == "LPCWSTR" and (pt["stars"] or "out" in pattrs):
                    self.refuse(f"LPCWSTR parameter '{pname}' can only be a text passed in", pt["line"])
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


# Proxies and stubs: each parameter's form on the wire, or None where the parameter does not cross.
def wire_kind(t):
    if t["kind"] == "scalar":
        return {"BSTR": "bstr", "LPWSTR": "text", "LPCWSTR": "text", "GUID": "guid"}.get(t["name"], "int")
    return {"enum": "enum", "record": "record", "array": "array", "interface": "iface"}[t["kind"]]


def record_crosses(record):
    return all(ft["stars"] == 0 and (ft["kind"] != "record" or record_crosses(ft_record(ft)))
               for ft, _ in record["fields"])


def param_form(p):
    t, attrs = p["type"], p["attrs"]
    kind = wire_kind(t)
    if kind == "record" and not record_crosses(ft_record(t)):
        return None
    if "in" in attrs and "out" in attrs:
        return None
    # SAFEARRAY(BSTR) reads as the pointer type already; stars count what is written after it.
    if "in" in attrs:
        if kind == "iface":
            return None
        want = 1 if kind == "record" else 0
        return (kind, "in") if t["stars"] == want else None
    want = 2 if kind == "iface" else 1
    return (kind, "out") if t["stars"] == want else None


def method_forms(m):
    if "local" in m["attrs"]:
        return None
    forms = [param_form(p) for p in m["params"]]
    return None if any(f is None for f in forms) else forms


def put_value(w, expr, kind, tname):
    return {"int": f"{w}.put({expr});", "enum": f"{w}.put(static_cast<std::int32_t>({expr}));",
            "bstr": f"{w}.put_bstr({expr});", "text": f"{w}.put_text({expr});",
            "guid": f"{w}.put_guid({expr});", "array": f"{w}.put_bstr_array({expr});",
            "record": f"qm_wire_put({w}, {expr});"}[kind]


def get_value(r, ptr, kind, tname):
    if kind == "enum":
        return f"{{ std::int32_t value = 0; {r}.get(&value); *{ptr} = static_cast<{tname}>(value); }}"
    return {"int": f"{r}.get({ptr});", "bstr": f"{r}.get_bstr({ptr});", "text": f"{r}.get_text({ptr});",
            "guid": f"{r}.get_guid({ptr});", "array": f"{r}.get_bstr_array({ptr});",
            "record": f"qm_wire_get({r}, {ptr});"}[kind]


def free_value(x, kind):
    return {"bstr": f"SysFreeString({x}); {x} = nullptr;", "text": f"CoTaskMemFree({x}); {x} = nullptr;",
            "array": f"SafeArrayDestroy({x}); {x} = nullptr;", "record": f"qm_wire_free(&{x});",
            "iface": f"if ({x}) {{ {x}->Release(); {x} = nullptr; }}"}.get(kind)


def record_functions(parser):
    h = []
    for r in parser.records:
        if not record_crosses(r) or r["external"]:
            continue
        tag = r["tag"]
        fields = [(wire_kind(ft), ft["name"], n) for ft, n in r["fields"]]
        h.append(f"inline void qm_wire_free({tag}* v) {{")
        for kind, _, n in fields:
            f = free_value(f"v->{n}", kind)
            if f:
                h.append(f"  {f}")
        h.append("  static_cast<void>(v);")
        h.append("}")
        h.append(f"inline void qm_wire_put(win::com::wire::writer& w, const {tag}& v) {{")
        for kind, tname, n in fields:
            h.append("  " + put_value("w", f"v.{n}", kind, tname))
        h.append("  static_cast<void>(w);")
        h.append("}")
        h.append(f"// Frees what it read when the values do not parse.")
        h.append(f"inline bool qm_wire_get(win::com::wire::reader& r, {tag}* v) {{")
        h.append("  *v = {};")
        for kind, tname, n in fields:
            h.append("  " + get_value("r", f"&v->{n}", kind, tname))
        h.append("  if (!r.failed()) return true;")
        h.append("  qm_wire_free(v);")
        h.append("  return false;")
        h.append("}")
        h.append("")
    return h


def proxies_and_stubs(parser):
    c = []
    regs = []
    for i in parser.interfaces:
        if "external" in i["attrs"] or "local" in i["attrs"]:
            continue
        name, first = i["name"], 7 if i["base"] == "IDispatch" else 3
        c.append(f"class {name}_proxy final : public {name}, public win::com::remote::interface_proxy {{")
        c.append(" public:")
        c.append(f"  {name}_proxy(IUnknown* manager, win::com::remote::channel* link, std::uint64_t id)")
        c.append("      : manager_(manager), link_(link), id_(id) {}")
        c.append(f"  void* interface_pointer() override {{ return static_cast<{name}*>(this); }}")
        c.append("  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return manager_->QueryInterface(riid, ppv); }")
        c.append("  STDMETHODIMP_(ULONG) AddRef() override { return manager_->AddRef(); }")
        c.append("  STDMETHODIMP_(ULONG) Release() override { return manager_->Release(); }")
        if i["base"] == "IDispatch":
            c.append("  // Late binding does not cross: callers across processes bind early.")
            c.append("  STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override {")
            c.append("    if (!pctinfo) return E_POINTER;")
            c.append("    *pctinfo = 0;")
            c.append("    return S_OK;")
            c.append("  }")
            c.append("  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {")
            c.append("    if (ppTInfo) *ppTInfo = nullptr;")
            c.append("    return E_NOTIMPL;")
            c.append("  }")
            c.append("  STDMETHODIMP GetIDsOfNames(REFIID, LPWSTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }")
            c.append("  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {")
            c.append("    return E_NOTIMPL;")
            c.append("  }")
        for n, m in enumerate(i["methods"]):
            args = ", ".join(f"{cpp_type(p['type'])} {p['name']}" for p in m["params"])
            c.append(f"  STDMETHODIMP {m['name']}({args}) override {{")
            forms = method_forms(m)
            outs = [(p, f) for p, f in zip(m["params"], forms or [])]
            if forms is None:
                for p in m["params"]:
                    if "out" in p["attrs"] and "in" not in p["attrs"]:
                        c.append(f"    if ({p['name']}) *{p['name']} = {{}};")
                for p in m["params"]:
                    c.append(f"    static_cast<void>({p['name']});")
                c.append("    return E_NOTIMPL;  // no form across processes")
                c.append("  }")
                continue
            for p, (kind, d) in outs:
                if d == "out" or kind == "record":
                    c.append(f"    if (!{p['name']}) return E_POINTER;")
            for p, (kind, d) in outs:
                if d == "out":
                    c.append(f"    *{p['name']} = {{}};")
            c.append(f"    win::com::wire::writer call_request(win::com::remote::call_header(id_, win::iid_of<{name}>(), {first + n}));")
            for p, (kind, d) in outs:
                if d == "in":
                    expr = f"*{p['name']}" if kind == "record" else p["name"]
                    c.append("    " + put_value("call_request", expr, kind, p["type"]["name"]))
            c.append("    std::vector<std::uint8_t> call_frame, call_reply;")
            c.append("    if (HRESULT made = call_request.finish(&call_frame); FAILED(made)) return made;")
            c.append("    if (HRESULT sent = link_->call(std::move(call_frame), &call_reply); FAILED(sent)) return sent;")
            c.append("    win::com::wire::reader call_in(call_reply.data(), call_reply.size());")
            c.append("    HRESULT call_result = E_FAIL;")
            c.append("    call_in.get(&call_result);")
            temps = []
            for k, (p, (kind, d)) in enumerate(outs):
                if d != "out":
                    continue
                t = p["type"]
                if kind == "iface":
                    c.append(f"    {t['name']}* got{k} = nullptr;")
                    c.append(f"    std::uint64_t got{k}_id = 0;")
                    c.append(f"    IID got{k}_iid{{}};")
                else:
                    c.append(f"    {t['name']}{'*' * (t['stars'] - 1)} got{k}{{}};")
                temps.append((k, p, kind))
            if temps:
                c.append("    if (SUCCEEDED(call_result)) {")
                for k, p, kind in temps:
                    if kind == "iface":
                        c.append(f"      call_in.get_interface(&got{k}_id, &got{k}_iid);")
                    else:
                        c.append("      " + get_value("call_in", f"&got{k}", kind, p["type"]["name"]))
                c.append("    }")
            c.append("    call_in.get_thread_error();")
            frees = [free_value(f"got{k}", kind) for k, p, kind in temps if free_value(f"got{k}", kind)]
            bad = "!call_in.complete()"
            for k, p, kind in temps:
                if kind == "iface":
                    bad += f" || (got{k}_id != 0 && got{k}_iid != win::iid_of<{p['type']['name']}>())"
            c.append(f"    if ({bad}) {{")
            for f in frees:
                c.append(f"      {f}")
            c.append("      return RPC_X_BAD_STUB_DATA;")
            c.append("    }")
            if temps:
                c.append("    if (FAILED(call_result)) return call_result;")
                for k, p, kind in temps:
                    if kind != "iface":
                        continue
                    c.append(f"    if (got{k}_id != 0) {{")
                    c.append(f"      HRESULT imported = link_->import_object(got{k}_id, got{k}_iid, reinterpret_cast<void**>(&got{k}));")
                    c.append("      if (FAILED(imported)) {")
                    for f in frees:
                        c.append(f"        {f}")
                    c.append("        return imported;")
                    c.append("      }")
                    c.append("    }")
                for k, p, kind in temps:
                    c.append(f"    *{p['name']} = got{k};")
            c.append("    return call_result;")
            c.append("  }")
        c.append("")
        c.append(" private:")
        c.append("  IUnknown* manager_;")
        c.append("  win::com::remote::channel* link_;")
        c.append("  std::uint64_t id_;")
        c.append("};")
        c.append("")
        c.append(f"bool {name}_stub(void* object, std::uint32_t method, win::com::wire::reader& in, win::com::wire::writer& out,")
        c.append(f"                win::com::remote::channel& link) {{")
        c.append(f"  auto* target = static_cast<{name}*>(object);")
        c.append("  static_cast<void>(target);")
        c.append("  static_cast<void>(link);")
        c.append("  static_cast<void>(out);")
        c.append("  static_cast<void>(in);")
        c.append("  switch (method) {")
        for n, m in enumerate(i["methods"]):
            forms = method_forms(m)
            if forms is None:
                continue
            c.append(f"    case {first + n}: {{")
            pairs = list(zip(m["params"], forms))
            args = []
            for k, (p, (kind, d)) in enumerate(pairs):
                t = p["type"]
                if d == "in":
                    if kind == "record":
                        c.append(f"      {t['name']} arg{k}{{}};")
                        args.append(f"&arg{k}")
                    else:
                        # A constant text arrives in memory the stub owns and frees.
                        local = "LPWSTR" if t["name"] == "LPCWSTR" and t["stars"] == 0 else cpp_type(t)
                        c.append(f"      {local} arg{k}{{}};")
                        args.append(f"arg{k}")
                    c.append("      " + get_value("in", f"&arg{k}", kind, t["name"]))
                else:
                    if kind == "iface":
                        c.append(f"      {t['name']}* arg{k} = nullptr;")
                    else:
                        c.append(f"      {t['name']}{'*' * (t['stars'] - 1)} arg{k}{{}};")
                    args.append(f"&arg{k}")
            frees = [free_value(f"arg{k}", kind) for k, (p, (kind, d)) in enumerate(pairs) if free_value(f"arg{k}", kind)]
            c.append("      if (!in.complete()) {")
            for f in frees:
                c.append(f"        {f}")
            c.append("        return false;")
            c.append("      }")
            c.append(f"      const HRESULT hr = target->{m['name']}({', '.join(args)});")
            c.append("      out.put(hr);")
            if any(d == "out" for p, (kind, d) in pairs):
                c.append("      if (SUCCEEDED(hr)) {")
                for k, (p, (kind, d)) in enumerate(pairs):
                    if d != "out":
                        continue
                    t = p["type"]
                    if kind == "iface":
                        c.append(f"        out.put_interface(arg{k} ? link.export_object(arg{k}, win::iid_of<{t['name']}>()) : 0,")
                        c.append(f"                          win::iid_of<{t['name']}>());")
                    else:
                        c.append("        " + put_value("out", f"arg{k}", kind, t["name"]))
                c.append("      }")
            c.append("      out.put_thread_error();")
            for f in frees:
                c.append(f"      {f}")
            c.append("      return true;")
            c.append("    }")
        c.append("    default:")
        c.append("      return false;")
        c.append("  }")
        c.append("}")
        c.append("")
        c.append(f"win::com::remote::interface_proxy* make_{name}_proxy(IUnknown* manager, win::com::remote::channel* link,")
        c.append(f"                                                   std::uint64_t id) {{")
        c.append(f"  return new (std::nothrow) {name}_proxy(manager, link, id);")
        c.append("}")
        c.append("")
        regs.append(f"const win::com::remote::marshaler_registration k_marshal_{name}{{{{&win::iid_of<{name}>(), &make_{name}_proxy, &{name}_stub}}}};")
    return c, regs


def generate(parser, stem):
    lib = parser.library
    h = [f"// {stem}: interfaces, records and the type library, generated by midl_lite; edit the IDL instead.",
         "#pragma once", "", "#include <span>", "#include <type_traits>", "", '#include "platform/atl/atldispatch.h"',
         '#include "platform/com/allocators.h"', '#include "platform/com/remote_call.h"',
         '#include "platform/com/safearray.h"',
         '#include "platform/com/type_library.h"']
    for imp, _ in parser.imports:
        if imp.endswith(".h"):
            # A C++ header, named from the project's root, holds what the IDL marks external.
            h.append(f'#include "{imp}"')
        elif imp not in SYSTEM_IMPORTS:
            h.append(f'#include "{os.path.splitext(os.path.basename(imp))[0]}.h"')
    h.append("")
    for e in parser.enums:
        if e["external"]:
            # The hand declaration must spell and number every value as the library does.
            for n, v in e["values"]:
                h.append(f"static_assert({n} == {v});")
            h.append("")
            continue
        h.append(f"enum {e['tag']} {{")
        for n, v in e["values"]:
            h.append(f"  {n} = {v},")
        h.append("};")
        h.append(f"using {e['name']} = {e['tag']};")
        h.append("")
    for r in parser.records:
        _records[r["name"]] = r
        if r["external"]:
            size, _ = record_layout(r)
            h.append(f"static_assert(sizeof({r['tag']}) == {size});")
            for ft, n in r["fields"]:
                h.append(f"static_assert(std::is_same_v<decltype({r['tag']}::{n}), {cpp_type(ft)}>);")
            h.append("")
            continue
        h.append(f"struct {r['tag']} {{")
        for ft, n in r["fields"]:
            h.append(f"  {cpp_type(ft)} {n};")
        h.append("};")
        h.append(f"using {r['name']} = {r['tag']};")
        size, _ = record_layout(r)
        h.append(f"static_assert(sizeof({r['tag']}) == {size});")
        h.append("")
    # Records cross between processes field by field.
    h.extend(record_functions(parser))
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
    # Dispatch tables of the dual interfaces, the form IDispatchImpl calls: the methods that take no
    # argument (late binding does not reach the others).
    for i in parser.interfaces:
        if "external" in i["attrs"] or i["base"] != "IDispatch" or "dual" not in i["attrs"]:
            continue
        h.append("template <>")
        h.append(f"struct ATL::dispatch_table<{i['name']}> {{")
        h.append(f"  static std::span<const dispatch_member<{i['name']}>> members() {{")
        members = [(n, m) for n, m in enumerate(i["methods"]) if not m["params"]]
        if not members:
            h.append("    return {};")
            h.append("  }")
            h.append("};")
            h.append("")
            continue
        h.append(f"    static const dispatch_member<{i['name']}> table[] = {{")
        for n, m in members:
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

    c = [f"// {stem}: the type library's table, proxies and stubs, generated by midl_lite; edit the IDL instead.",
         f'#include "{stem}.h"', "", "#include <new>", "#include <vector>", ""]
    proxies, registrations = proxies_and_stubs(parser)
    if registrations:
        c.append("namespace {")
        c.append("")
        c.extend(proxies)
        c.append("// Registered by IID wherever this library is linked.")
        c.extend(registrations)
        c.append("")
        c.append("}  // namespace")
        c.append("")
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
            if imp in SYSTEM_IMPORTS or imp.endswith(".h"):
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
