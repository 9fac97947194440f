#!/usr/bin/env python3
"""Reads back the SVD file huectl-sim --write-svd wrote and checks it against
the CMSIS-SVD schema's required elements, in the order the schema gives
them, and against what the board models.

usage: check_svd.py FILE
"""
import re
import sys
import xml.etree.ElementTree as ET

# For each element the check visits: its children in the schema's order,
# (name, required). Children outside the list are an error.
SEQUENCES = {
    "device": [("vendor", False), ("vendorID", False), ("name", True), ("series", False),
               ("version", True), ("description", True), ("licenseText", False),
               ("cpu", False), ("headerSystemFilename", False),
               ("headerDefinitionsPrefix", False), ("addressUnitBits", True), ("width", True),
               ("size", False), ("access", False), ("protection", False),
               ("resetValue", False), ("resetMask", False), ("peripherals", True),
               ("vendorExtensions", False)],
    "cpu": [("name", True), ("revision", True), ("endian", True), ("mpuPresent", False),
            ("fpuPresent", False), ("fpuDP", False), ("dspPresent", False),
            ("icachePresent", False), ("dcachePresent", False), ("itcmPresent", False),
            ("dtcmPresent", False), ("vtorPresent", False), ("nvicPrioBits", True),
            ("vendorSystickConfig", True), ("deviceNumInterrupts", False),
            ("sauNumRegions", False)],
    "peripheral": [("name", True), ("version", False), ("description", False),
                   ("alternatePeripheral", False), ("groupName", False),
                   ("prependToName", False), ("appendToName", False),
                   ("headerStructName", False), ("disableCondition", False),
                   ("baseAddress", True), ("size", False), ("access", False),
                   ("protection", False), ("resetValue", False), ("resetMask", False),
                   ("addressBlock", False), ("interrupt", False), ("registers", False)],
    "addressBlock": [("offset", True), ("size", True), ("usage", True), ("protection", False)],
    "register": [("name", True), ("displayName", False), ("description", False),
                 ("alternateGroup", False), ("alternateRegister", False),
                 ("addressOffset", True), ("size", False), ("access", False),
                 ("protection", False), ("resetValue", False), ("resetMask", False),
                 ("dataType", False), ("modifiedWriteValues", False),
                 ("writeConstraint", False), ("readAction", False), ("fields", False)],
    "field": [("name", True), ("description", False), ("bitOffset", True),
              ("bitWidth", False), ("access", False), ("modifiedWriteValues", False),
              ("writeConstraint", False), ("readAction", False),
              ("enumeratedValues", False)],
}
REPEATED = {"addressBlock", "interrupt"}
IDENTIFIER = re.compile(r"[_A-Za-z0-9]+")
NUMBER = re.compile(r"[+]?(0x|0X|#)?[0-9a-fA-F]+[kmgtKMGT]?")
ACCESS = {"read-only", "write-only", "read-write", "writeOnce", "read-writeOnce"}

errors = []


def fail(where, text):
    errors.append(f"{where}: {text}")


def sequence(element, where):
    """The children follow the schema's order; the required ones are there."""
    order = SEQUENCES[element.tag]
    names = [n for n, _ in order]
    position = 0
    seen = set()
    for child in element:
        if child.tag not in names:
            fail(where, f"<{child.tag}> is not a child of <{element.tag}>")
            continue
        at = names.index(child.tag)
        if at < position or (child.tag in seen and child.tag not in REPEATED):
            fail(where, f"<{child.tag}> out of the schema's order")
        position = at
        seen.add(child.tag)
    derived = element.get("derivedFrom") is not None
    for name, required in order:
        if required and name not in seen and not (derived and element.tag == "peripheral"):
            fail(where, f"<{element.tag}> lacks <{name}>")


def number(element, tag, where):
    text = element.findtext(tag)
    if text is None or not NUMBER.fullmatch(text.strip()):
        fail(where, f"<{tag}> is not a number: {text!r}")
        return None
    return int(text.strip(), 0)


def main(path):
    root = ET.parse(path).getroot()
    if root.tag != "device":
        fail(path, f"the root is <{root.tag}>, not <device>")
        return
    if root.get("schemaVersion") is None:
        fail("device", "no schemaVersion attribute")
    sequence(root, "device")
    if not IDENTIFIER.fullmatch(root.findtext("name", "")):
        fail("device", "its name is not an identifier")
    if number(root, "addressUnitBits", "device") != 8:
        fail("device", "addressUnitBits is not 8")
    if number(root, "width", "device") != 32:
        fail("device", "width is not 32")
    cpu = root.find("cpu")
    if cpu is None:
        fail("device", "no <cpu>")
    else:
        sequence(cpu, "cpu")
        if cpu.findtext("name") != "CM4":
            fail("cpu", "not a CM4")
        if not re.fullmatch(r"r[0-9]*p[0-9]*", cpu.findtext("revision", "")):
            fail("cpu", "revision is not rNpM")

    peripherals = root.find("peripherals").findall("peripheral")
    if not peripherals:
        fail("peripherals", "none")
    by_name = {}
    taken = []  # every address block: (start, end, peripheral)
    for p in peripherals:
        name = p.findtext("name", "")
        where = f"peripheral {name}"
        sequence(p, where)
        if not IDENTIFIER.fullmatch(name):
            fail(where, "its name is not an identifier")
        if name in by_name:
            fail(where, "named twice")
        by_name[name] = p
        number(p, "baseAddress", where)
        if p.get("derivedFrom") is not None:
            continue
        blocks = p.findall("addressBlock")
        if not blocks:
            fail(where, "no addressBlock")
        base = number(p, "baseAddress", where) or 0
        spans = []
        for b in blocks:
            sequence(b, where + " addressBlock")
            start = base + (number(b, "offset", where) or 0)
            end = start + (number(b, "size", where) or 0)
            for s, e, other in taken:
                if start < e and s < end:
                    fail(where, f"block {start:#x}-{end:#x} overlaps one of {other}")
            spans.append((start, end))
        taken.extend((s, e, name) for s, e in spans)
        registers = p.find("registers")
        if registers is None or not registers.findall("register"):
            fail(where, "no registers")
            continue
        register_names = set()
        for r in registers.findall("register"):
            rname = r.findtext("name", "")
            rwhere = f"{where} register {rname}"
            sequence(r, rwhere)
            if not IDENTIFIER.fullmatch(rname):
                fail(rwhere, "its name is not an identifier")
            if rname in register_names:
                fail(rwhere, "named twice")
            register_names.add(rname)
            offset = number(r, "addressOffset", rwhere)
            if offset is not None and (
                    offset % 4 != 0
                    or not any(s <= base + offset and base + offset + 4 <= e for s, e in spans)):
                fail(rwhere, f"offset {offset:#x} outside every block or unaligned")
            if r.findtext("access") not in ACCESS:
                fail(rwhere, "access is not one of the schema's")
            fields = r.find("fields")
            for f in (fields.findall("field") if fields is not None else []):
                fwhere = f"{rwhere} field {f.findtext('name')}"
                sequence(f, fwhere)
                if not IDENTIFIER.fullmatch(f.findtext("name", "")):
                    fail(fwhere, "its name is not an identifier")
                lsb = number(f, "bitOffset", fwhere)
                width = number(f, "bitWidth", fwhere)
                if lsb is None or width is None or width < 1 or lsb + width > 32:
                    fail(fwhere, "bits outside the register")
    for p in peripherals:
        base = p.get("derivedFrom")
        if base is not None and base not in by_name:
            fail(f"peripheral {p.findtext('name')}", f"derived from {base}, which is not there")

    # What the board models, as the data sheet places it.
    def register(peripheral, name):
        p = by_name.get(peripheral)
        if p is None:
            fail("peripherals", f"no {peripheral}")
            return None
        for r in p.find("registers").findall("register"):
            if r.findtext("name") == name:
                return r
        fail(peripheral, f"no register {name}")
        return None

    expected_bases = {"SYSCTL": 0x400FE000, "GPIOA": 0x40004000, "GPIOF": 0x40025000,
                      "GPIOF_AHB": 0x4005D000, "UART0": 0x4000C000, "SCB": 0xE000E000}
    for name, base in expected_bases.items():
        p = by_name.get(name)
        if p is None:
            fail("peripherals", f"no {name}")
        elif number(p, "baseAddress", name) != base:
            fail(name, f"base is not {base:#x}")
    if by_name.get("GPIOF_AHB") is not None and by_name["GPIOF_AHB"].get("derivedFrom") != "GPIOF":
        fail("GPIOF_AHB", "not derived from GPIOF")
    fr = register("UART0", "UARTFR")
    if fr is not None:
        if number(fr, "addressOffset", "UARTFR") != 0x18:
            fail("UARTFR", "not at 0x18")
        txff = [f for f in fr.find("fields") if f.findtext("name") == "TXFF"]
        if not txff or number(txff[0], "bitOffset", "TXFF") != 5:
            fail("UARTFR", "no TXFF at bit 5")
        if fr.findtext("access") != "read-only":
            fail("UARTFR", "not read-only")
    data = register("GPIOF", "GPIODATA")
    if data is not None and number(data, "addressOffset", "GPIODATA") != 0x3FC:
        fail("GPIODATA", "not at 0x3fc")
    rcc = register("SYSCTL", "RCC")
    if rcc is not None and number(rcc, "resetValue", "RCC") != 0x078E3AD1:
        fail("RCC", "reset value is not the data sheet's")
    print(f"{path}: {len(peripherals)} peripherals, "
          f"{sum(len(p.findall('registers/register')) for p in peripherals)} registers, "
          f"{sum(len(p.findall('registers/register/fields/field')) for p in peripherals)} fields")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
    for e in errors:
        print(e, file=sys.stderr)
    sys.exit(1 if errors else 0)
