"""Parses a register HTML table with html.parser, checks that every row has eleven cells and
prints the rows as JSON (header row first)."""
import json
import sys
from html.parser import HTMLParser

COLUMNS = ["NAME", "VALUE", "ADDRESS", "MASK", "MASK_OPT", "FORMAT", "UNIT", "PROPERTY", "PLOT",
           "DEBUG", "GROUP"]


class Table(HTMLParser):
    def __init__(self):
        super().__init__()
        self.rows, self.row, self.cell, self.tables = [], None, None, 0

    def handle_starttag(self, tag, attrs):
        if tag == "table":
            self.tables += 1
        elif tag == "tr":
            self.row = []
        elif tag in ("td", "th"):
            self.cell = []

    def handle_endtag(self, tag):
        if tag in ("td", "th"):
            self.row.append("".join(self.cell))
            self.cell = None
        elif tag == "tr":
            self.rows.append(self.row)
            self.row = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell.append(data)


def main(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    table = Table()
    table.feed(text)
    table.close()
    if table.tables != 1:
        sys.exit("expected one table, found %d" % table.tables)
    if not table.rows or table.rows[0] != COLUMNS:
        sys.exit("unexpected header row %r" % (table.rows[:1],))
    for number, row in enumerate(table.rows):
        if len(row) != 11:
            sys.exit("row %d has %d cells" % (number, len(row)))
    print(json.dumps(table.rows))


if __name__ == "__main__":
    main(sys.argv[1])
