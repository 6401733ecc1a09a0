/*
 * Appends DNS fields to a growing byte vector and turns parsed messages back into bytes. Each
 * Builder call returns the builder, so a message is written as one chain in wire order, and larger
 * pieces are composed from U8, U16, Raw and Text. Nothing checks that counts, lengths or offsets
 * agree, which lets tests write broken messages on purpose. Encode goes the other way, from a
 * DnsMessage through the same calls, with every name written out in full.
 */
#include "tests/unit/discovery/DnsWire.h"

namespace dnswire {

Builder& Builder::U8(std::uint8_t v) {
    bytes_.push_back(v);
    return *this;
}

Builder& Builder::U16(std::uint16_t v) {
    // High byte first, the byte order of DNS; U32 relies on it and sends its upper half first.
    bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
    bytes_.push_back(static_cast<std::uint8_t>(v));
    return *this;
}

Builder& Builder::U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v >> 16));
    return U16(static_cast<std::uint16_t>(v));
}

Builder& Builder::Raw(const Bytes& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

Builder& Builder::Text(std::string_view text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
}

Builder& Builder::Header(std::uint16_t qd, std::uint16_t an, std::uint16_t ns, std::uint16_t ar,
                         std::uint16_t flags, std::uint16_t id) {
    // On the wire the id and flags come before the counts, unlike in the parameter list.
    return U16(id).U16(flags).U16(qd).U16(an).U16(ns).U16(ar);
}

Builder& Builder::Name(std::string_view dotted) {
    return Raw(NameBytes(dotted));
}

Builder& Builder::Label(std::string_view label) {
    U8(static_cast<std::uint8_t>(label.size()));
    return Text(label);
}

Builder& Builder::Pointer(std::uint16_t offset) {
    // The two top bits mark a pointer, leaving 14 for the offset: 29 becomes 0xC0 0x1D. An offset
    // of 0x4000 or more would lose its top bits in the mark.
    return U16(static_cast<std::uint16_t>(0xC000 | offset));
}

Builder& Builder::Fixed(std::uint16_t type, std::uint16_t dnsClass, std::uint32_t ttl,
                        std::uint16_t rdlength) {
    return U16(type).U16(dnsClass).U32(ttl).U16(rdlength);
}

Builder& Builder::Record(std::string_view name, std::uint16_t type, const Bytes& rdata,
                         std::uint16_t dnsClass, std::uint32_t ttl) {
    Name(name);
    // The rdlength follows from the data, so a record with a wrong one has to be built with Fixed
    // and Raw.
    Fixed(type, dnsClass, ttl, static_cast<std::uint16_t>(rdata.size()));
    return Raw(rdata);
}

Builder& Builder::Question(std::string_view name, std::uint16_t type, std::uint16_t dnsClass) {
    return Name(name).U16(type).U16(dnsClass);
}

// "cam.local" becomes 3 "cam" 5 "local" 0, 11 bytes; an empty text gives just the root byte.
Bytes NameBytes(std::string_view dotted) {
    Bytes out;
    while (!dotted.empty()) {
        const std::size_t dot = dotted.find('.');
        const std::string_view label = dotted.substr(0, dot);
        out.push_back(static_cast<std::uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
        dotted = dot == std::string_view::npos ? std::string_view() : dotted.substr(dot + 1);
    }
    out.push_back(0);
    return out;
}

Bytes AData(std::initializer_list<std::uint8_t> address) {
    return Bytes(address);
}

Bytes SrvData(std::uint16_t priority, std::uint16_t weight, std::uint16_t port,
              std::string_view target) {
    Builder b;
    b.U16(priority).U16(weight).U16(port).Name(target);
    return b.Data();
}

Bytes TxtData(std::initializer_list<std::string_view> strings) {
    Builder b;
    for (std::string_view s : strings) b.U8(static_cast<std::uint8_t>(s.size())).Text(s);
    return b.Data();
}

std::string TextOf(const DnsText& text) {
    // With length 0 the pointer is not touched, so it may be null.
    return text.length == 0 ? std::string() : std::string(text.ptr, text.length);
}

namespace {

void EncodeRecord(Builder& b, const DnsRecord& r) {
    b.Name(TextOf(r.name));
    Bytes rdata;
    switch (r.type) {
        case kDnsTypeA:
            rdata.assign(r.rdata.a, r.rdata.a + 4);
            break;
        case kDnsTypeNs:
        case kDnsTypeCname:
        case kDnsTypePtr:
            rdata = NameBytes(TextOf(r.rdata.name));
            break;
        case kDnsTypeSrv:
            rdata = SrvData(r.rdata.srv.priority, r.rdata.srv.weight, r.rdata.srv.port,
                            TextOf(r.rdata.srv.target));
            break;
        default:
            if (r.data != nullptr) rdata.assign(r.data, r.data + r.rdlength);
            break;
    }
    // The rdlength is that of the rebuilt data, not r.rdlength: names grow when their pointers are
    // expanded, and an A record shrinks to 4 bytes.
    b.Fixed(r.type, r.dnsClass, r.ttl, static_cast<std::uint16_t>(rdata.size()));
    b.Raw(rdata);
}

}  // namespace

Bytes Encode(const DnsMessage& m) {
    Builder b;
    const DnsHeader& h = m.header;
    b.Header(h.qdcount, h.ancount, h.nscount, h.arcount, h.flags, h.id);
    // The header counts bound these loops, so they must match the arrays, as they do in a parsed
    // message.
    for (int i = 0; i < h.qdcount; ++i) {
        b.Question(TextOf(m.questions[i].name), m.questions[i].type, m.questions[i].dnsClass);
    }
    for (int i = 0; i < h.ancount; ++i) EncodeRecord(b, m.answers[i]);
    for (int i = 0; i < h.nscount; ++i) EncodeRecord(b, m.authority[i]);
    for (int i = 0; i < h.arcount; ++i) EncodeRecord(b, m.additional[i]);
    return b.Data();
}

}  // namespace dnswire
