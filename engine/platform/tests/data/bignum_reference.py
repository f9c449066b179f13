#!/usr/bin/python3
"""Reference answers for the big-number tests, from Python's own integers.

Reads lines "OP HEX..." from the file named on the command line and prints one
line of upper-case hexadecimal results per input line:
  mult A B    -> A*B
  divmod C D  -> C//D C%D
  pow B E M   -> pow(B, E, M)
"""
import sys


def main():
    with open(sys.argv[1]) as f:
        for line in f:
            op, *args = line.split()
            nums = [int(a, 16) for a in args]
            if op == "mult":
                out = [nums[0] * nums[1]]
            elif op == "divmod":
                out = list(divmod(nums[0], nums[1]))
            elif op == "pow":
                out = [pow(nums[0], nums[1], nums[2])]
            else:
                raise SystemExit("unknown operation " + op)
            print(" ".join(format(n, "X") for n in out))


main()
