# Checks that a file holds exactly one JSON document and that it follows
# docs/quarvel.schema.json; prints "ok" or what is wrong.
import json
import os
import sys

import jsonschema

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, '..', '..', 'docs', 'quarvel.schema.json')) as f:
    schema = json.load(f)
jsonschema.Draft7Validator.check_schema(schema)
with open(sys.argv[1], encoding='utf-8') as f:
    text = f.read()
document = json.loads(text)  # raises on a second document or trailing text
errors = sorted(jsonschema.Draft7Validator(schema).iter_errors(document), key=lambda e: list(e.path))
for error in errors:
    print('/'.join(str(p) for p in error.path), error.message)
    for sub in error.context or []:
        print('  ', '/'.join(str(p) for p in sub.path), sub.message)
sys.exit(1 if errors else 0)
