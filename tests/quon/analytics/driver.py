"""Shared by the analytics oracle scripts: runs jobs through a driver program
of the build and collects disagreements."""
import os
import subprocess


def helper(name):
    return os.path.join(os.environ["ZOLT_BUILD_DIR"], "tests", "helpers", name)


def run(program, jobs):
    """Runs the jobs (one per line) in one driver process; the words of the
    one line answered per job."""
    out = subprocess.run([program], input="\n".join(jobs) + "\n", capture_output=True,
                         text=True, check=True)
    lines = out.stdout.rstrip("\n").split("\n")
    assert len(lines) == len(jobs), "%d jobs, %d answers" % (len(jobs), len(lines))
    return [line.split() for line in lines]


class Failures:
    def __init__(self):
        self.messages = []

    def check(self, condition, message):
        if not condition:
            self.messages.append(message)

    def report(self):
        """Prints the disagreements; the script's exit status."""
        for message in self.messages[:50]:
            print("FAIL:", message)
        if self.messages:
            print("%d disagreements" % len(self.messages))
            return 1
        print("all checks agree")
        return 0
