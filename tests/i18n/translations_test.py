#!/usr/bin/python3
"""The translation file against the code: every text the code shows is in
translations/qalmex_en.ts with a finished English translation, and the file holds no text the
code no longer has. Each translation keeps the source's placeholders (%1, %2, ...) and line
breaks, and holds no Chinese.

Runs lupdate (as scripts/update-translations.sh does) into a copy of the file, so the file in the
repository is never changed.

    translations_test.py SOURCE_DIR LUPDATE
"""
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

CJK = re.compile(r'[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]')
PLACEHOLDER = re.compile(r'%\d+')


def messages(path):
    """(context, source) -> (translation, type) of every message of a .ts file."""
    found = {}
    for context in ET.parse(path).getroot().iter('context'):
        name = context.findtext('name')
        for message in context.iter('message'):
            translation = message.find('translation')
            found[(name, message.findtext('source'))] = (translation.text or '',
                                                         translation.get('type', ''))
    return found


def main():
    source_dir, lupdate = sys.argv[1], sys.argv[2]
    ts = f'{source_dir}/translations/qalmex_en.ts'
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        copy = f'{tmp}/qalmex_en.ts'
        shutil.copy(ts, copy)
        subprocess.run([lupdate, '-silent', '-I', source_dir, '-locations', 'none',
                        '-source-language', 'zh_CN', '-target-language', 'en_US',
                        f'{source_dir}/client', f'{source_dir}/updater', f'{source_dir}/common',
                        '-ts', copy], check=True)
        committed = messages(ts)
        current = messages(copy)

    for key, (translation, kind) in sorted(current.items()):
        context, source = key
        where = f'{context}: {source!r}'
        if kind == 'obsolete' or kind == 'vanished':
            failures.append(f'no longer in the code (run scripts/update-translations.sh): {where}')
            continue
        if key not in committed:
            failures.append(f'not in translations/qalmex_en.ts '
                            f'(run scripts/update-translations.sh and translate it): {where}')
            continue
        if kind == 'unfinished' or not translation:
            failures.append(f'not translated: {where}')
            continue
        if CJK.search(translation):
            failures.append(f'Chinese in the English translation of {where}: {translation!r}')
        if sorted(PLACEHOLDER.findall(source)) != sorted(PLACEHOLDER.findall(translation)):
            failures.append(f'placeholders differ in {where}: {translation!r}')
        if source.count('\n') != translation.count('\n'):
            failures.append(f'line breaks differ in {where}: {translation!r}')
    for key in committed:
        if key not in current:
            failures.append(f'in the file but not in the code: {key}')

    for failure in failures:
        print(failure)
    print(f'{len(current)} texts, {len(failures)} problems')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
