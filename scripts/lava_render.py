"""A qemu device as lava-server renders it, and what a LAVA release takes.

Run by scripts/lava with LAVA's own modules (lava_common) on the path:
  lava_render.py device TEMPLATES TYPE JOB
      prints the device that the dictionary {% extends 'TYPE.jinja2' %}
      renders to with JOB's context
  lava_render.py type TEMPLATES ARCH TYPE...
      prints the first TYPE whose device, rendered with ARCH as the
      context's arch, lists ARCH among its available_architectures (what
      the dispatcher checks the job's arch against); fails if none does
  lava_render.py takes KEY
      succeeds if the release's job schema takes KEY in a job's context
TEMPLATES is a list of folders of device types, joined by ':', searched in
turn as the server searches its own and the lab's.
"""
import sys

import jinja2
import jinja2.sandbox
import yaml


def environment(templates):
    """The server's environment: LAVA's own, with its filters, where the
    release has one (2023.01 has none and renders with a plain one)."""
    loader = jinja2.FileSystemLoader(templates.split(":"))
    try:
        from lava_common.jinja import create_device_templates_env
    except ImportError:
        return jinja2.sandbox.SandboxedEnvironment(
            loader=loader, trim_blocks=True, autoescape=False)
    return create_device_templates_env(loader=loader)


def render(templates, device_type, context):
    dictionary = "{%% extends '%s.jinja2' %%}" % device_type
    return environment(templates).from_string(dictionary).render(**context)


def main(arguments):
    if len(arguments) == 4 and arguments[0] == "device":
        templates, device_type, job = arguments[1:]
        with open(job, encoding="utf-8") as stream:
            context = yaml.safe_load(stream).get("context", {})
        sys.stdout.write(render(templates, device_type, context))
        return 0
    if len(arguments) >= 4 and arguments[0] == "type":
        templates, arch = arguments[1:3]
        for device_type in arguments[3:]:
            device = yaml.safe_load(render(templates, device_type, {"arch": arch}))
            if arch in (device.get("available_architectures") or []):
                print(device_type)
                return 0
        return 1
    if len(arguments) == 2 and arguments[0] == "takes":
        from lava_common.schemas import CONTEXT_VARIABLES
        return 0 if arguments[1] in CONTEXT_VARIABLES else 1
    print(__doc__, file=sys.stderr, end="")
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
