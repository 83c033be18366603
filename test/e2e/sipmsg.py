# Header access for the e2e scripts' own SIP text (they import it from $E2E).


def headers(text, *names):
    """The values of every header named (case-insensitive), in order."""
    names = [n.lower() for n in names]
    return [v.strip() for h in text.split("\r\n\r\n", 1)[0].split("\r\n")[1:]
            for n, _, v in [h.partition(":")] if n.strip().lower() in names]


def header(text, name):
    """The first header named, or ""."""
    found = headers(text, name)
    return found[0] if found else ""


def first(text):
    return text.split("\r\n", 1)[0]
