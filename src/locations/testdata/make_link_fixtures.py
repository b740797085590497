# Writes the link-list fixtures of this folder (run from inside it). The base64 twins are
# made from links_plain.txt so the three bodies must read alike.
import base64, urllib.parse
extra = urllib.parse.quote('{"path":"/xh","mode":"packet-up"}', safe='')
fm = urllib.parse.quote('{"tcp":[{"type":"fragment","settings":{"packets":"tlshello","length":"100-200"}}]}', safe='')
plain = [
 "# ??>>~~ панель",
 "vless://11111111-1111-1111-1111-111111111111@NL1.Example.com:443?security=reality&type=tcp&flow=xtls-rprx-vision&sni=www.microsoft.com&fp=firefox&pbk=PUBKEY123&sid=ab12&spx=%2F#%F0%9F%87%B3%F0%9F%87%B1%20Amsterdam",
 "vless://22222222-2222-2222-2222-222222222222@[2001:DB8::1]:8443?security=TLS&type=WS&path=%2Fws%3Fed%3D2048&host=cdn.example.org&alpn=h2,+http/1.1,&serverName=tls.example.org#Frankfurt",
 "vless://33333333-3333-3333-3333-333333333333@grpc.example.net:2053?security=tls&type=grpc&serviceName=%20svc%20&path=ignored&mode=multi",
 f"vless://44444444-4444-4444-4444-444444444444@x.example.net:443?type=xhttp&extra={extra}&host=front.example.net&fm={fm}&fp=%20&type=xhttp#Amsterdam",
]
text = "\n".join(plain) + "\n"
open("links_plain.txt","w").write(text)
b = base64.b64encode(text.encode()).decode().rstrip("=")
# Line breaks inside, padding left off.
open("links_base64.txt","w").write("\n".join(b[i:i+76] for i in range(0,len(b),76)) + "\n")
u = base64.urlsafe_b64encode(text.encode()).decode()
assert "-" in u and "_" in u, "the URL-safe fixture must hold both of its own characters"
open("links_urlsafe.txt","w").write(u)
fm_noise = urllib.parse.quote('{"tcp":[{"type":"noise"}]}', safe='')
mixed = [
 "# Quorvane test panel",
 "// a comment line",
 "",
 "ss://YWVzLTI1Ni1nY206cGFzcw@1.2.3.4:8388#shadow",
 "   vless://aaaa@a.example.com:443?type=tcp#Dup   ",
 "VLESS://bbbb@b.example.com:443#Upper",
 "vless://@nouser.example.com:443#NoUser",
 "vless://cccc@noport.example.com#NoPort",
 "vless://dddd@bad host.example.com:443#Blank",
 "vless://eeee@e.example.com:443?type=tcp#Dup",
 "vless://ffff@f.example.com:443#%E0%A4",
 f"vless://gggg@g.example.com:443?fm={fm_noise}#Dup",
 "vless://hhhh@h.example.com:99999#BigPort",
 "vless://iiii@i.example.com:443?sni=%ZZ#BadEscape",
 "trojan://pw@t.example.com:443#Trojan",
 "vless://jjjj@j.example.com:8080",
]
# LF, CRLF and a lone CR all end a line.
ends = ["\n", "\r\n", "\r"]
open("links_mixed.txt","w", newline="").write("".join(l + ends[i % 3] for i, l in enumerate(mixed)))
