"""The Group Policy templates in policy/ against the readers of the program and the service.

The names and conversions come from the readers themselves, through zeto_policy_names (built
with the unit tests; its path in ZETO_POLICY_NAMES, as ctest passes it): a value renamed in the
code, or a range the reader does not take, fails here instead of leaving a policy without
effect. The references of the ADMX file are resolved in every language's ADML file.
"""

from __future__ import annotations

import os
import re
import subprocess
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

POLICY_DIR = Path(__file__).resolve().parents[2] / "policy"
NS = {"p": "http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions"}
LANGUAGES = ("de-DE", "en-US")
REFERENCE = re.compile(r"^\$\((string|presentation)\.([A-Za-z0-9_.]+)\)$")
# The presentation control that shows each kind of element.
CONTROL_OF = {"text": "textBox", "decimal": "decimalTextBox", "boolean": "checkBox", "enum": "dropdownList",
              "list": "listBox", "multiText": "multiTextBox"}


def names_tool(*args: str) -> str:
    tool = os.environ.get("ZETO_POLICY_NAMES")
    if not tool:
        pytest.fail("ZETO_POLICY_NAMES names zeto_policy_names of a native build (ctest sets it)", pytrace=False)
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True, timeout=30).stdout


def read_as(policy_class: str, name: str, text: str) -> str:
    """What the reader makes of `text` as the policy's value `name`."""
    return names_tool("read", policy_class, name, text).rstrip("\n")


def tag(element: ET.Element) -> str:
    return element.tag.split("}", 1)[1]


@pytest.fixture(scope="module")
def admx() -> ET.Element:
    return ET.parse(POLICY_DIR / "ZETO.admx").getroot()


@pytest.fixture(scope="module")
def admls() -> dict[str, ET.Element]:
    return {language: ET.parse(POLICY_DIR / language / "ZETO.adml").getroot() for language in LANGUAGES}


def policies(admx: ET.Element) -> list[ET.Element]:
    return admx.findall("p:policies/p:policy", NS)


def elements(policy: ET.Element) -> list[ET.Element]:
    found = policy.find("p:elements", NS)
    return [] if found is None else list(found)


def classes(policy: ET.Element) -> list[str]:
    kind = policy.get("class")
    return ["User", "Machine"] if kind == "Both" else [kind]


def written_values(admx: ET.Element) -> set[tuple[str, str, str]]:
    """(class, key, value name) of every value the policies write."""
    values = set()
    for policy in policies(admx):
        for policy_class in classes(policy):
            if policy.get("valueName"):
                values.add((policy_class, policy.get("key"), policy.get("valueName")))
            for element in elements(policy):
                values.add((policy_class, element.get("key", policy.get("key")), element.get("valueName")))
    return values


def test_the_files_follow_the_schemas_frame(admx, admls):
    assert tag(admx) == "policyDefinitions" and admx.tag.startswith("{" + NS["p"] + "}")
    assert (admx.get("revision"), admx.get("schemaVersion")) == ("1.0", "1.0")
    target = admx.find("p:policyNamespaces/p:target", NS)
    assert target is not None and target.get("prefix") and target.get("namespace")
    assert admx.find("p:resources", NS).get("minRequiredRevision") == "1.0"
    # The schema's order of the parts.
    order = [tag(child) for child in admx]
    assert order == ["policyNamespaces", "resources", "supportedOn", "categories", "policies"], order
    for language, adml in admls.items():
        assert tag(adml) == "policyDefinitionResources" and adml.tag.startswith("{" + NS["p"] + "}"), language
        assert (adml.get("revision"), adml.get("schemaVersion")) == ("1.0", "1.0"), language
        assert adml.find("p:resources/p:stringTable", NS) is not None, language
        assert adml.find("p:resources/p:presentationTable", NS) is not None, language


def test_every_policy_writes_exactly_the_values_the_readers_take_from_a_policy(admx):
    read = set()
    for line in names_tool().splitlines():
        policy_class, key, name = line.split("\t")
        read.add((policy_class, key, name))
    assert read, "the readers take no value from a policy"
    assert written_values(admx) == read
    for policy in policies(admx):
        assert policy.get("key").startswith("Software\\Policies\\"), policy.get("name")


def test_the_readers_take_what_the_editor_can_write(admx):
    for policy in policies(admx):
        [policy_class] = classes(policy)
        name = policy.get("name")
        for element in elements(policy):
            value = element.get("valueName")
            if tag(element) == "decimal":
                # As text, like the local value: the reader is handed the same digits.
                assert element.get("storeAsText") == "true", name
                low, high = int(element.get("minValue", "0")), int(element.get("maxValue", "9999"))
                for number in (low, high):
                    assert read_as(policy_class, value, str(number)) == str(number), (name, value, number)
            elif tag(element) == "text":
                sample = "127.0.0.1:8123"
                assert read_as(policy_class, value, sample) == sample, (name, value)
            else:
                pytest.fail(f"{name}: no check for a {tag(element)} element")
        if policy.get("valueName"):
            # An on/off rule, read as the program and the service read every flag.
            enabled = policy.find("p:enabledValue/p:string", NS)
            disabled = policy.find("p:disabledValue/p:string", NS)
            assert enabled is not None and disabled is not None, name
            assert read_as(policy_class, policy.get("valueName"), enabled.text) == "1", name
            assert read_as(policy_class, policy.get("valueName"), disabled.text) == "0", name


def test_every_reference_resolves_in_every_language(admx, admls):
    strings: set[str] = set()
    presentations: dict[str, ET.Element] = {}
    for node in admx.iter():
        for attribute in ("displayName", "explainText", "presentation"):
            if (reference := node.get(attribute)) is None:
                continue
            match = REFERENCE.match(reference)
            assert match, f"{tag(node)} {node.get('name')}: {attribute}={reference!r}"
            if match.group(1) == "string":
                strings.add(match.group(2))
            else:
                presentations[match.group(2)] = node
    for language, adml in admls.items():
        table = {entry.get("id"): (entry.text or "") for entry in adml.findall("p:resources/p:stringTable/p:string", NS)}
        assert set(table) == strings, f"{language}: strings missing {strings - set(table)}, unused {set(table) - strings}"
        assert all(text.strip() for text in table.values()), language
        shown = {entry.get("id"): entry for entry in adml.findall("p:resources/p:presentationTable/p:presentation", NS)}
        assert set(shown) == set(presentations), language
        for presentation_id, policy in presentations.items():
            controls = {control.get("refId"): tag(control) for control in shown[presentation_id]
                        if control.get("refId")}
            wanted = {element.get("id"): CONTROL_OF[tag(element)] for element in elements(policy)}
            assert controls == wanted, f"{language}: presentation {presentation_id}"
            for control in shown[presentation_id]:
                if tag(control) == "decimalTextBox" and control.get("defaultValue") is not None:
                    element = next(e for e in elements(policy) if e.get("id") == control.get("refId"))
                    low, high = int(element.get("minValue", "0")), int(element.get("maxValue", "9999"))
                    assert low <= int(control.get("defaultValue")) <= high, f"{language}: {control.get('refId')}"
        # Each policy's explanation names the values it sets, in every language.
        for policy in policies(admx):
            explanation = table[REFERENCE.match(policy.get("explainText")).group(2)]
            for value in [policy.get("valueName")] + [e.get("valueName") for e in elements(policy)]:
                if value:
                    assert value in explanation, f"{language}: {policy.get('name')} does not name {value}"


def test_categories_and_supported_on_references_resolve(admx):
    categories = {category.get("name") for category in admx.findall("p:categories/p:category", NS)}
    supported = {definition.get("name") for definition in admx.findall("p:supportedOn/p:definitions/p:definition", NS)}
    for category in admx.findall("p:categories/p:category", NS):
        for parent in category.findall("p:parentCategory", NS):
            assert parent.get("ref") in categories, category.get("name")
    names = [policy.get("name") for policy in policies(admx)]
    assert len(names) == len(set(names))
    for policy in policies(admx):
        assert policy.find("p:parentCategory", NS).get("ref") in categories, policy.get("name")
        assert policy.find("p:supportedOn", NS).get("ref") in supported, policy.get("name")
        assert policy.get("class") in ("User", "Machine", "Both"), policy.get("name")
        ids = [element.get("id") for element in elements(policy)]
        assert len(ids) == len(set(ids)) and all(element.get("valueName") for element in elements(policy))
