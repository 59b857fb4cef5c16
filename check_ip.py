
import ipaddress, sys
checked = 0
for line in open(sys.argv[1]):
    kind, a, b = line.rstrip('\n').split('\t')
    checked += 1
    if kind == 'parse':
        want = ipaddress.IPv6Address(a.strip('[]')).packed.hex()
        if b != want:
            print('parse', a, b, 'want', want)
    elif kind == 'format':
        raw = bytes.fromhex(a)
        value = ipaddress.IPv6Address(raw)
        if ipaddress.IPv6Address(b) != value:
            print('format does not read back', a, b)
        groups = [int.from_bytes(raw[i:i + 2], 'big') for i in range(0, 16, 2)]
        longest = run = 0
        for g in groups:
            run = run + 1 if g == 0 else 0
            longest = max(longest, run)
        mapped = raw[:12] == bytes(10) + b'\xff\xff'
        # python leaves a single zero group and prints mapped addresses dotted
        if longest != 1 and not mapped and b != str(value):
            print('format', a, b, 'want', str(value))
        if longest == 1 and b.count('::') != 1:
            print('format without ::', a, b)
    elif kind == 'text':
        raw = bytes.fromhex(a)
        print('text\t%s\t%s' % (a, str(ipaddress.IPv6Address(raw))))
print('checked', checked)
