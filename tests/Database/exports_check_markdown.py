"""Renders a register description with Python-Markdown and checks that every internal link
reaches the heading of the register it names. Prints "links=N headings=M" on success."""
import re
import sys
from html.parser import HTMLParser

import markdown


class Walker(HTMLParser):
    def __init__(self):
        super().__init__()
        self.events = []  # ("start", tag, attrs) / ("end", tag) / ("text", data)

    def handle_starttag(self, tag, attrs):
        self.events.append(("start", tag, dict(attrs)))

    def handle_endtag(self, tag):
        self.events.append(("end", tag, None))

    def handle_data(self, data):
        self.events.append(("text", None, data))


def element_text(events, start):
    """Text of the element that opens at events[start]."""
    tag = events[start][1]
    depth, text = 0, []
    for kind, name, data in events[start:]:
        if kind == "start" and name == tag:
            depth += 1
        elif kind == "end" and name == tag:
            depth -= 1
            if depth == 0:
                break
        elif kind == "text":
            text.append(data)
    return "".join(text)


def part_slug(title):
    slug = title.lower().replace(" ", "-").replace("_", "-")
    return slug.replace("(", "").replace(")", "")


def main(path):
    with open(path, encoding="utf-8") as f:
        source = f.read()
    walker = Walker()
    walker.feed(markdown.markdown(source, extensions=["tables"]))
    events = walker.events

    ids = {}
    for i, (kind, tag, attrs) in enumerate(events):
        if kind == "start" and "id" in attrs:
            if attrs["id"] in ids:
                sys.exit("duplicate id %r" % attrs["id"])
            ids[attrs["id"]] = i

    # The heading an anchor belongs to is the first heading after it.
    def heading_after(i):
        for j in range(i + 1, len(events)):
            kind, tag, _ = events[j]
            if kind == "start" and tag in ("h1", "h2", "h3", "h4"):
                return tag, element_text(events, j)
        return None, None

    headings = [element_text(events, i) for i, e in enumerate(events)
                if e[0] == "start" and e[1] == "h2"]
    for anchor, i in ids.items():
        tag, title = heading_after(i)
        if tag != "h2":
            sys.exit("anchor %r is not followed by a register heading" % anchor)
        # Headings of plain names carry the anchor that the heading rule gives them.
        name = title[: title.rfind(" (")]
        if re.fullmatch(r"[\w ]+", name) and part_slug(title) != anchor:
            sys.exit("anchor %r differs from the heading anchor %r" % (anchor, part_slug(title)))
    if len(ids) != len(headings):
        sys.exit("%d anchors for %d register headings" % (len(ids), len(headings)))

    links = 0
    for i, (kind, tag, attrs) in enumerate(events):
        if kind != "start" or tag != "a" or "href" not in attrs:
            continue
        href = attrs["href"]
        if not href.startswith("#"):
            sys.exit("unexpected link target %r" % href)
        target = href[1:]
        if target not in ids:
            sys.exit("link %r points at no anchor" % href)
        _, title = heading_after(ids[target])
        if title != element_text(events, i):
            sys.exit("link text %r differs from its heading %r" % (element_text(events, i), title))
        links += 1
    print("links=%d headings=%d" % (links, len(headings)))


if __name__ == "__main__":
    main(sys.argv[1])
