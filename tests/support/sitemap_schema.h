#pragma once

#include <QByteArray>
#include <QString>

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

namespace veltrane::test {

// The XML Schema of the Sitemaps protocol 0.9 for <urlset> (loc, lastmod, changefreq, priority;
// lastmod a W3C date or date-time), kept here because the tests reach no network.
inline constexpr char kSitemapSchema[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<xsd:schema xmlns:xsd="http://www.w3.org/2001/XMLSchema"
            targetNamespace="http://www.sitemaps.org/schemas/sitemap/0.9"
            xmlns="http://www.sitemaps.org/schemas/sitemap/0.9"
            elementFormDefault="qualified">
  <xsd:element name="urlset">
    <xsd:complexType>
      <xsd:sequence>
        <xsd:element name="url" type="tUrl" minOccurs="0" maxOccurs="unbounded"/>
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

// Validates a sitemap against the schema; the empty text when valid, else why not.
inline QString sitemapSchemaErrors(const QByteArray& xml) {
    QString errors;
    xmlSchemaParserCtxtPtr parser = xmlSchemaNewMemParserCtxt(kSitemapSchema, sizeof kSitemapSchema - 1);
    xmlSchemaPtr schema = xmlSchemaParse(parser);
    xmlDocPtr doc = xmlReadMemory(xml.constData(), int(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
    if (!schema) {
        errors = QStringLiteral("the schema does not parse");
    } else if (!doc) {
        errors = QStringLiteral("the sitemap is not well-formed");
    } else {
        xmlSchemaValidCtxtPtr valid = xmlSchemaNewValidCtxt(schema);
        xmlSchemaSetValidStructuredErrors(
            valid,
            [](void* user, xmlErrorPtr error) {
                *static_cast<QString*>(user) += QString::fromUtf8(error->message);
            },
            &errors);
        if (xmlSchemaValidateDoc(valid, doc) != 0 && errors.isEmpty())
            errors = QStringLiteral("invalid");
        xmlSchemaFreeValidCtxt(valid);
    }
    xmlFreeDoc(doc);
    xmlSchemaFree(schema);
    xmlSchemaFreeParserCtxt(parser);
    return errors;
}

} // namespace veltrane::test
