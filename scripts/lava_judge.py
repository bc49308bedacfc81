"""Judges a LAVA job by its cases, from lava-run's log:
  lava_judge.py CASES LOG
CASES holds the cases that the judgement wants, one a line, DEFINITION CASE
RESULT MINIMUM (the least measurement, "-" for none); LOG is lava-run's
standard error, a stream of YAML mappings, one a line, whose "results" of
any definition but LAVA's own are the job's cases. Every expected case must
be there once, with its result and at least its minimum, and no other case.
It says what is wrong, and fails if anything is.
"""
import sys

import yaml


def judge(cases_file, log_file):
    expected = {}
    with open(cases_file, encoding="utf-8") as cases:
        for line in cases:
            definition, case, result, minimum = line.split()
            expected[(definition, case)] = (result, minimum)
    found = {}
    problems = []
    finished = False
    loader = getattr(yaml, "CSafeLoader", yaml.SafeLoader)
    with open(log_file, encoding="utf-8", errors="replace") as log:
        for line in log:
            try:
                entry = yaml.load(line, Loader=loader)
            except yaml.YAMLError:
                continue
            if not isinstance(entry, dict) or entry.get("lvl") != "results":
                continue
            message = entry.get("msg")
            if not isinstance(message, dict):
                continue
            if message.get("definition") == "lava":
                finished = finished or message.get("case") == "job"
                if message.get("case") == "job" and message.get("result") != "pass":
                    print("the job failed:", message.get("error_type", "?"), "error,",
                          message.get("error_msg", "no message"))
                continue
            key = (str(message.get("definition")), str(message.get("case")))
            if key in found:
                problems.append("%s/%s: more than once" % key)
            found[key] = message
    for key, (result, minimum) in expected.items():
        message = found.pop(key, None)
        if message is None:
            problems.append("%s/%s: missing" % key)
        elif message.get("result") != result:
            problems.append("%s/%s: %s, not %s" % (key + (message.get("result"), result)))
        elif minimum != "-" and float(message.get("measurement") or 0) < float(minimum):
            problems.append("%s/%s: %s, less than %s"
                            % (key + (message.get("measurement"), minimum)))
    for key, message in found.items():
        problems.append("%s/%s: %s, not expected" % (key + (message.get("result"),)))
    if not finished:
        print("lava-run never ended the job: see its log's end")
    for problem in problems:
        print(problem)
    print("%d cases expected, %d wrong" % (len(expected), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr, end="")
        sys.exit(2)
    sys.exit(judge(*sys.argv[1:]))
