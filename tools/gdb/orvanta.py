# gdb commands for the simulated processor. Every task runs as a user-level context on the thread
# that called sim::run; gdb sees only the running one. "orvanta-tasks" walks the kernel's task list
# and prints every task's name, priority, state and backtrace, unwinding the stopped ones from the
# registers saved by their last switch (x86-64).
#
#   (gdb) source tools/gdb/orvanta.py
#   (gdb) orvanta-tasks [FRAMES]
import gdb

# Layout of a stopped context (Boost.Context fcontext, x86-64 System V): the saved stack pointer
# points at the control words, then r12 r13 r14 r15 rbx rbp and the return address.
SAVED = [("r12", 0x08), ("r13", 0x10), ("r14", 0x18), ("r15", 0x20), ("rbx", 0x28), ("rbp", 0x30)]
RETURN_ADDRESS = 0x38
STACK_AFTER = 0x40

STATES = {0: "running", 1: "ready", 2: "blocked", 3: "suspended", 4: "deleted"}


def read_u64(address):
    return int(gdb.parse_and_eval("*(unsigned long *)%d" % address))


class OrvantaTasks(gdb.Command):
    """Print every task of the simulated processor with its state and backtrace.
Usage: orvanta-tasks [FRAMES]   (FRAMES limits each backtrace; default 20)"""

    def __init__(self):
        super().__init__("orvanta-tasks", gdb.COMMAND_USER)

    def invoke(self, argument, from_tty):
        frames = int(argument) if argument.strip() else 20
        kernel = gdb.parse_and_eval("sim::detail::debug_kernel")
        if int(kernel) == 0:
            print("No run in progress.")
            return
        current = int(kernel["current"])
        reset = int(kernel["reset_context"].address)
        task = kernel["all_tasks"]
        while int(task) != 0:
            self.show(task, current, reset, frames)
            task = task["next_task"]

    def show(self, task, current, reset, frames):
        name = task["name"].string()
        address = int(task)
        context = task["context"]
        if address == reset:
            state = "reset context"
        else:
            state = STATES.get(int(task["state"]), str(task["state"]))
        print("== %s (priority %d, %s)" % (name, int(task["priority"]), state))
        running = address == current or (current == 0 and address == reset)
        if running:
            gdb.execute("bt %d" % frames)
        elif not bool(context["started"]):
            print("   not started")
        else:
            self.backtrace_saved(int(context["saved"]), frames)

    def backtrace_saved(self, saved, frames):
        gdb.execute("frame 0", to_string=True)
        names = [n for n, _ in SAVED] + ["rip", "rsp"]
        kept = {n: int(gdb.parse_and_eval("$" + n)) for n in names}
        try:
            for n, offset in SAVED:
                gdb.execute("set $%s = %d" % (n, read_u64(saved + offset)))
            gdb.execute("set $rip = %d" % read_u64(saved + RETURN_ADDRESS))
            gdb.execute("set $rsp = %d" % (saved + STACK_AFTER))
            gdb.execute("bt %d" % frames)
        finally:
            for n in names:
                gdb.execute("set $%s = %d" % (n, kept[n]))
            gdb.execute("frame 0", to_string=True)


OrvantaTasks()
