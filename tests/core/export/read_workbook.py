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
# A <col min max> range is kept under its first letter: spread it over every column it covers.
widths = {letter: None for letter in "ABCDEFG"}
for dim in ws.column_dimensions.values():
    if not dim.customWidth:
        continue
    for index in range(dim.min, dim.max + 1):
        letter = openpyxl.utils.get_column_letter(index)
        if letter in widths:
            widths[letter] = dim.width
print(json.dumps({"sheets": wb.sheetnames, "cells": cells, "widths": widths, "max_row": ws.max_row}))
