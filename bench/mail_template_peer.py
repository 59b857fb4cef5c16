#!/usr/bin/python3
"""The speed peer of the mail template benchmark: python's string.Template.

  mail_template_peer.py TEMPLATE VARIABLES COUNT
      TEMPLATE   the template text with ${name} placeholders
      VARIABLES  one "name<TAB>value" line per variable
  substitutes COUNT times and prints "seconds <time>" and "bytes <length
  of one result>".
"""
import string
import sys
import time


def main():
    text = open(sys.argv[1], encoding="utf-8").read()
    variables = {}
    for line in open(sys.argv[2], encoding="utf-8").read().splitlines():
        name, _, value = line.partition("\t")
        variables[name] = value
    count = int(sys.argv[3])
    template = string.Template(text)
    result = ""
    start = time.perf_counter()
    for _ in range(count):
        result = template.substitute(variables)
    seconds = time.perf_counter() - start
    print("seconds", seconds)
    print("bytes", len(result.encode("utf-8")))


if __name__ == "__main__":
    main()
