/*
 * Checks sitemap output in tests with two embedded Sitemaps schemas, a libxml2 validator that
 * turns a document into a text of error messages, and a zlib decoder for gzipped files. Tests call
 * sitemapSchemaErrors or sitemapIndexSchemaErrors, which pass the matching schema text and its
 * length to schemaErrors; an empty result means valid. gunzip yields empty bytes for anything that
 * is not a complete gzip stream, and schemaErrors then reports those bytes as not well-formed.
 */
#pragma once

#include <QByteArray>
#include <QString>

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>
#include <zlib.h>

namespace veltrane::test {

// The XML Schemas of the Sitemaps protocol 0.9, sitemap.xsd for <urlset> (at least one url; loc,
// lastmod, changefreq, priority; lastmod a W3C date or date-time) and siteindex.xsd for
// <sitemapindex> (at least one sitemap; loc, lastmod), kept here because the tests reach no
// network. The elements of other namespaces that both allow are left out: we write none.
inline constexpr char kSitemapSchema[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<xsd:schema xmlns:xsd="http://www.w3.org/2001/XMLSchema"
            targetNamespace="http://www.sitemaps.org/schemas/sitemap/0.9"
            xmlns="http://www.sitemaps.org/schemas/sitemap/0.9"
            elementFormDefault="qualified">
  <xsd:element name="urlset">
    <xsd:complexType>
      <xsd:sequence>
        <xsd:element name="url" type="tUrl" maxOccurs="unbounded"/>
      </xsd:sequence>
    </xsd:complexType>
  </xsd:element>
  <xsd:complexType name="tUrl">
    <xsd:sequence>
      <xsd:element name="loc" type="tLoc"/>
      <xsd:element name="lastmod" type="tLastmod" minOccurs="0"/>
      <xsd:element name="changefreq" type="tChangeFreq" minOccurs="0"/>
      <xsd:element name="priority" type="tPriority" minOccurs="0"/>
    </xsd:sequence>
  </xsd:complexType>
  <xsd:simpleType name="tLoc">
    <xsd:restriction base="xsd:anyURI">
      <xsd:minLength value="12"/>
      <xsd:maxLength value="2048"/>
    </xsd:restriction>
  </xsd:simpleType>
  <xsd:simpleType name="tLastmod">
    <xsd:union memberTypes="xsd:date xsd:dateTime"/>
  </xsd:simpleType>
  <xsd:simpleType name="tChangeFreq">
    <xsd:restriction base="xsd:string">
      <xsd:enumeration value="always"/><xsd:enumeration value="hourly"/>
      <xsd:enumeration value="daily"/><xsd:enumeration value="weekly"/>
      <xsd:enumeration value="monthly"/><xsd:enumeration value="yearly"/>
      <xsd:enumeration value="never"/>
    </xsd:restriction>
  </xsd:simpleType>
  <xsd:simpleType name="tPriority">
    <xsd:restriction base="xsd:decimal">
      <xsd:minInclusive value="0.0"/>
      <xsd:maxInclusive value="1.0"/>
    </xsd:restriction>
  </xsd:simpleType>
</xsd:schema>
)";

inline constexpr char kSitemapIndexSchema[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<xsd:schema xmlns:xsd="http://www.w3.org/2001/XMLSchema"
            targetNamespace="http://www.sitemaps.org/schemas/sitemap/0.9"
            xmlns="http://www.sitemaps.org/schemas/sitemap/0.9"
            elementFormDefault="qualified">
  <xsd:element name="sitemapindex">
    <xsd:complexType>
      <xsd:sequence>
        <xsd:element name="sitemap" type="tSitemap" maxOccurs="unbounded"/>
      </xsd:sequence>
    </xsd:complexType>
  </xsd:element>
  <xsd:complexType name="tSitemap">
    <xsd:sequence>
      <xsd:element name="loc" type="tLocSitemap"/>
      <xsd:element name="lastmod" type="tLastmodSitemap" minOccurs="0"/>
    </xsd:sequence>
  </xsd:complexType>
  <xsd:simpleType name="tLocSitemap">
    <xsd:restriction base="xsd:anyURI">
      <xsd:minLength value="12"/>
      <xsd:maxLength value="2048"/>
    </xsd:restriction>
  </xsd:simpleType>
  <xsd:simpleType name="tLastmodSitemap">
    <xsd:union memberTypes="xsd:date xsd:dateTime"/>
  </xsd:simpleType>
</xsd:schema>
)";

// Validates a document against one of the schemas; the empty text when valid, else why not.
inline QString schemaErrors(const QByteArray& xml, const char* schemaText, int schemaSize) {
    QString errors;
    // The schema is parsed again on every call; nothing is kept between validations.
    xmlSchemaParserCtxtPtr parser = xmlSchemaNewMemParserCtxt(schemaText, schemaSize);
    xmlSchemaPtr schema = xmlSchemaParse(parser);
    // XML_PARSE_NONET keeps the parser from fetching anything over the network while it reads the
    // document.
    xmlDocPtr doc = xmlReadMemory(xml.constData(), int(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
    if (!schema) {
        errors = QStringLiteral("the schema does not parse");
    } else if (!doc) {
        errors = QStringLiteral("the sitemap is not well-formed");
    } else {
        xmlSchemaValidCtxtPtr valid = xmlSchemaNewValidCtxt(schema);
        // Each validation error is appended to errors through the user pointer, with the messages
        // run together and no separator between them; the lambda captures nothing, so it converts
        // to the plain C callback libxml2 expects.
        xmlSchemaSetValidStructuredErrors(
            valid,
            [](void* user, xmlErrorPtr error) {
                *static_cast<QString*>(user) += QString::fromUtf8(error->message);
            },
            &errors);
        // A failed validation that recorded no message still gives a non-empty text, so callers
        // can rely on emptiness alone.
        if (xmlSchemaValidateDoc(valid, doc) != 0 && errors.isEmpty())
            errors = QStringLiteral("invalid");
        xmlSchemaFreeValidCtxt(valid);
    }
    // All three objects are released on every path, whichever branch above was taken.
    xmlFreeDoc(doc);
    xmlSchemaFree(schema);
    xmlSchemaFreeParserCtxt(parser);
    return errors;
}

// Validates a sitemap (<urlset>) against sitemap.xsd.
inline QString sitemapSchemaErrors(const QByteArray& xml) {
    // sizeof counts the literal's terminating NUL, so one is subtracted to pass only the schema
    // text.
    return schemaErrors(xml, kSitemapSchema, int(sizeof kSitemapSchema - 1));
}

// Validates a sitemap index (<sitemapindex>) against siteindex.xsd.
inline QString sitemapIndexSchemaErrors(const QByteArray& xml) {
    return schemaErrors(xml, kSitemapIndexSchema, int(sizeof kSitemapIndexSchema - 1));
}

// The bytes of a gzip file; empty when they are not one.
inline QByteArray gunzip(const QByteArray& gz) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer rather than raw
    // zlib data.
    if (inflateInit2(&zs, 15 + 16) != Z_OK)
        return {};
    QByteArray out;
    char buffer[65536];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.constData()));
    zs.avail_in = uInt(gz.size());
    int rc = Z_OK;
    // Each pass reuses the 64 KiB buffer and appends what inflate wrote, sizeof buffer minus
    // avail_out. For 100000 output bytes, the first pass appends 65536 and returns Z_OK, and the
    // second appends 34464 and returns Z_STREAM_END.
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof buffer;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buffer, qsizetype(sizeof buffer - zs.avail_out));
    }
    inflateEnd(&zs);
    // Any other end code discards everything decoded, such as a buffer error when the input stops
    // before the trailer or a data error on corrupt bytes.
    return rc == Z_STREAM_END ? out : QByteArray();
}

} // namespace veltrane::test
