"""What the sheet tests ask of Python's csv module and of openpyxl.

    sheet_tools.py csv|tsv IN OUT    read a CSV (or TSV) and write its rows again
    sheet_tools.py xlsx IN OUT       load a workbook with openpyxl and save it again
    sheet_tools.py make-xlsx OUT     make a workbook of a few rows with openpyxl
"""
import csv
import sys


def copy_csv(source, target, delimiter):
    with open(source, newline='', encoding='utf-8-sig') as f:
        rows = list(csv.reader(f, delimiter=delimiter))
    with open(target, 'w', newline='', encoding='utf-8') as f:
        csv.writer(f, delimiter=delimiter).writerows(rows)


def copy_xlsx(source, target):
    import openpyxl
    openpyxl.load_workbook(source).save(target)


def make_xlsx(target):
    import openpyxl
    workbook = openpyxl.Workbook()
    notes = workbook.active
    notes.title = 'Read me'
    notes['A1'] = 'The strings are on the second sheet'
    sheet = workbook.create_sheet('Strings')
    sheet.append(['Key', 'Notes', 'Source', 'Target'])
    sheet.append([3, 'menu', 'Quit', 'Vyjti'])
    sheet.append(['1', None, 'Open', None])
    sheet.append([None, 'a row of notes only', None, None])
    sheet.append([-2, None, None, 'Только перевод 😀'])
    sheet.append([4294967295, None, 'Wraps to -1', ''])
    workbook.save(target)


if __name__ == '__main__':
    command = sys.argv[1]
    if command in ('csv', 'tsv'):
        copy_csv(sys.argv[2], sys.argv[3], ',' if command == 'csv' else '\t')
    elif command == 'xlsx':
        copy_xlsx(sys.argv[2], sys.argv[3])
    elif command == 'make-xlsx':
        make_xlsx(sys.argv[2])
    else:
        sys.exit('unknown command ' + command)
