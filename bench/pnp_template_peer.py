#!/usr/bin/python3
"""The speed peer of the provisioning template benchmark: jinja2.

  pnp_template_peer.py TEMPLATE VARIABLES COUNT OUTPUT
      TEMPLATE   the jinja2 template text
      VARIABLES  a JSON object of the template's variables
  compiles the template once (not timed), renders it COUNT times, writes
  one result to OUTPUT and prints "seconds <time>".
"""
import json
import sys
import time

import jinja2


def main():
    text = open(sys.argv[1], encoding="utf-8").read()
    variables = json.load(open(sys.argv[2], encoding="utf-8"))
    count = int(sys.argv[3])
    template = jinja2.Environment(autoescape=True, keep_trailing_newline=True).from_string(text)
    result = ""
    start = time.perf_counter()
    for _ in range(count):
        result = template.render(variables)
    seconds = time.perf_counter() - start
    open(sys.argv[4], "w", encoding="utf-8").write(result)
    print("seconds", seconds)


if __name__ == "__main__":
    main()
