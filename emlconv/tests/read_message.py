# Reads a built message back with Python's e-mail package (default policy)
# and prints what a reader sees: header names in order, the decoded headers,
# the mailboxes and every leaf part with its bytes. Texts and bytes are
# printed as base64 so any byte compares exactly.
import base64
import sys
import email.parser
from email import policy


def b64(data):
    return base64.b64encode(data).decode()


def text(value):
    return b64(str(value).encode('utf-8', 'surrogateescape'))


message = email.parser.BytesParser(policy=policy.default).parse(open(sys.argv[1], 'rb'))
defects = len(message.defects)
print('headers=' + ','.join(name.lower() for name in message.keys()))
for name in ('subject', 'thread-topic', 'message-id', 'in-reply-to', 'references'):
    value = message.get(name)
    print(name + '=' + ('' if value is None else text(value)))
for name in ('from', 'to', 'cc', 'bcc'):
    value = message.get(name)
    boxes = []
    if value is not None:
        for address in value.addresses:
            boxes.append(text(address.display_name) + ':' + text(address.username) + ':' + text(address.domain))
    print(name + '=' + ' '.join(boxes))
for part in message.walk():
    defects += len(part.defects) if part is not message else 0
    if part.is_multipart():
        print('part ' + part.get_content_type())
        continue
    data = part.get_payload(decode=True) or b''
    if part.get_content_maintype() == 'text' and part.get_filename() is None:
        data = data.replace(b'\r\n', b'\n').rstrip(b'\n')
    print('part %s cid=%s name=%s disp=%s %s' % (
        part.get_content_type(), part.get('content-id', ''), text(part.get_filename() or ''),
        part.get_content_disposition() or '', b64(data)))
print('defects=%d' % defects)
