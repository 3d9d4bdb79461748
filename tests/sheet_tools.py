"""What the sheet tests ask of Python's csv module and of openpyxl.

    sheet_tools.py csv|tsv IN OUT    read a CSV (or TSV) and write its rows again
    sheet_tools.py xlsx IN OUT       load a workbook with openpyxl and save it again
    sheet_tools.py make-xlsx OUT     make a workbook of a few rows with openpyxl
    sheet_tools.py cut csv|xlsx IN OUT
                                     translate a sheet as a tool that drops the
                                     rows with an empty Source would: those rows
                                     gone, each other's Translation its Source
                                     in guillemets without its %s (a CSV's rows
                                     reversed, a workbook's sheet renamed)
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


def translated(source):
    return '\u00ab' + source.replace('%s', '') + '\u00bb'


def cut_csv(source, target):
    with open(source, newline='', encoding='utf-8-sig') as f:
        rows = list(csv.reader(f))
    kept = [row[:2] + [translated(row[1])] for row in rows[1:] if row[1]]
    with open(target, 'w', newline='', encoding='utf-8') as f:
        csv.writer(f).writerows([rows[0]] + kept[::-1])


def cut_xlsx(source, target):
    import openpyxl
    workbook = openpyxl.load_workbook(source)
    sheet = workbook.active
    sheet.title = 'FR strings'
    for row in range(sheet.max_row, 1, -1):
        text = sheet.cell(row=row, column=2).value
        if not text:
            sheet.delete_rows(row)
        else:
            sheet.cell(row=row, column=3).value = translated(text)
    workbook.save(target)


if __name__ == '__main__':
    command = sys.argv[1]
    if command in ('csv', 'tsv'):
        copy_csv(sys.argv[2], sys.argv[3], ',' if command == 'csv' else '\t')
    elif command == 'xlsx':
        copy_xlsx(sys.argv[2], sys.argv[3])
    elif command == 'make-xlsx':
        make_xlsx(sys.argv[2])
    elif command == 'cut':
        (cut_csv if sys.argv[2] == 'csv' else cut_xlsx)(sys.argv[3], sys.argv[4])
    else:
        sys.exit('unknown command ' + command)
