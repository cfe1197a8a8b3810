#!/usr/bin/env python3
"""Prints what a spreadsheet reader sees in a workbook, as JSON: sheet names, the cells of
the first sheet (with their types), column widths and whether a width was set."""
import json
import sys

import openpyxl

wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
cells = {}
for row in ws.iter_rows():
    for c in row:
        if c.value is not None:
            cells[c.coordinate] = {"value": c.value, "type": type(c.value).__name__}
widths = {}
for letter in "ABCDEFG":
    dim = ws.column_dimensions.get(letter)
    widths[letter] = dim.width if dim is not None and dim.customWidth else None
print(json.dumps({"sheets": wb.sheetnames, "cells": cells, "widths": widths, "max_row": ws.max_row}))
