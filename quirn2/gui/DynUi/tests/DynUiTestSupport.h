// A small schema with one element for each rule of the panel builder, and
// helpers to build panels from it and read the log lines they write.
#pragma once

#include "DynUi.h"

#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLayoutItem>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>

inline const char* fixtureSchema()
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:element name="panel" type="panelType"/>
  <xs:element name="videoEncoder" type="videoCodecType"/>
  <xs:element name="audioEncoder" type="audioCodecType"/>
  <xs:element name="sharedOptional">
    <xs:simpleType><xs:restriction base="xs:unsignedInt"><xs:minInclusive value="1"/><xs:maxInclusive value="9"/></xs:restriction></xs:simpleType>
  </xs:element>
  <xs:complexType name="panelType">
    <xs:sequence>
      <xs:element name="flag" type="xs:boolean" default="true"/>
      <xs:element name="count" type="xs:unsignedInt"/>
      <xs:element name="title" type="xs:string"/>
      <xs:element name="secret">
        <xs:annotation><xs:documentation>hidden</xs:documentation></xs:annotation>
        <xs:simpleType><xs:restriction base="xs:unsignedInt"><xs:minInclusive value="0"/><xs:maxInclusive value="5"/></xs:restriction></xs:simpleType>
      </xs:element>
      <xs:element name="extra" minOccurs="0">
        <xs:annotation><xs:documentation>ms</xs:documentation></xs:annotation>
        <xs:simpleType><xs:restriction base="xs:unsignedInt"><xs:minInclusive value="0"/><xs:maxInclusive value="50"/></xs:restriction></xs:simpleType>
      </xs:element>
      <xs:element ref="missing"/>
      <xs:element ref="sharedOptional" minOccurs="0"/>
      <xs:element name="rate">
        <xs:annotation><xs:documentation>fps</xs:documentation></xs:annotation>
        <xs:simpleType><xs:union memberTypes="ratePresets rateRange"/></xs:simpleType>
      </xs:element>
      <xs:element name="audioKbps">
        <xs:annotation><xs:documentation>kbps</xs:documentation></xs:annotation>
        <xs:simpleType><xs:restriction base="bitRateType"><xs:enumeration value="32000"/><xs:enumeration value="64000"/></xs:restriction></xs:simpleType>
      </xs:element>
      <xs:element name="audioBps">
        <xs:simpleType><xs:restriction base="bitRateType"><xs:enumeration value="32000"/><xs:enumeration value="64000"/></xs:restriction></xs:simpleType>
      </xs:element>
      <xs:element name="mode">
        <xs:simpleType><xs:restriction base="xs:string"><xs:enumeration value="fast"/><xs:enumeration value="slow"/></xs:restriction></xs:simpleType>
      </xs:element>
      <xs:element name="odd">
        <xs:complexType><xs:attribute name="a" type="xs:string"/></xs:complexType>
      </xs:element>
      <xs:element name="dtx" type="optionalBoolean"/>
      <xs:element name="fps">
        <xs:simpleType><xs:union memberTypes="fpsPresets"/></xs:simpleType>
      </xs:element>
      <xs:element name="editableMode">
        <xs:simpleType><xs:union memberTypes="modeValues rateRange"/></xs:simpleType>
      </xs:element>
      <xs:element name="frameRate">
        <xs:simpleType><xs:restriction base="frameRateType"><xs:minInclusive value="2"/><xs:maxInclusive value="60"/><xs:fractionDigits value="3"/></xs:restriction></xs:simpleType>
      </xs:element>
    </xs:sequence>
  </xs:complexType>
  <xs:simpleType name="ratePresets"><xs:restriction base="xs:decimal"><xs:enumeration value="7.5"/><xs:enumeration value="10"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="rateRange"><xs:restriction base="xs:decimal"><xs:minInclusive value="5"/><xs:maxInclusive value="30"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="modeValues"><xs:restriction base="xs:string"><xs:enumeration value="fast"/><xs:enumeration value="slow"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="bitRateType"><xs:restriction base="xs:unsignedInt"/></xs:simpleType>
  <xs:simpleType name="frameRateType"><xs:restriction base="xs:decimal"/></xs:simpleType>
  <xs:simpleType name="fpsPresets"><xs:restriction base="frameRateType"><xs:enumeration value="12.5"/><xs:enumeration value="29.97"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="optionalBoolean">
    <xs:union memberTypes="xs:boolean"><xs:simpleType><xs:restriction base="xs:string"><xs:length value="0"/></xs:restriction></xs:simpleType></xs:union>
  </xs:simpleType>
  <xs:complexType name="videoCodecType" abstract="true"><xs:sequence/></xs:complexType>
  <xs:complexType name="alpha"><xs:complexContent><xs:extension base="videoCodecType"><xs:sequence>
    <xs:element name="alphaLevel" type="xs:unsignedInt"/>
  </xs:sequence></xs:extension></xs:complexContent></xs:complexType>
  <xs:complexType name="beta"><xs:complexContent><xs:extension base="videoCodecType"><xs:sequence>
    <xs:element name="betaFlag" type="xs:boolean"/>
  </xs:sequence></xs:extension></xs:complexContent></xs:complexType>
  <xs:complexType name="gamma"><xs:complexContent><xs:extension base="videoCodecType"/></xs:complexContent></xs:complexType>
  <xs:complexType name="audioCodecType" abstract="true"><xs:sequence/></xs:complexType>
  <xs:complexType name="a1"><xs:complexContent><xs:extension base="audioCodecType"><xs:sequence>
    <xs:element name="a1Count" type="xs:unsignedInt"/>
  </xs:sequence></xs:extension></xs:complexContent></xs:complexType>
  <xs:complexType name="a2"><xs:complexContent><xs:extension base="audioCodecType"/></xs:complexContent></xs:complexType>
  <xs:complexType name="a3"><xs:complexContent><xs:extension base="audioCodecType"/></xs:complexContent></xs:complexType>
  <xs:complexType name="a4"><xs:complexContent><xs:extension base="audioCodecType"/></xs:complexContent></xs:complexType>
</xs:schema>
)";
}

// The fixture schema written into a temporary folder.
class FixtureSchema
{
public:
    FixtureSchema()
    {
        m_path = m_dir.path() + QStringLiteral("/fixture.xsd");
        QFile file(m_path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(fixtureSchema());
    }
    const QString& path() const { return m_path; }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

// The widget in a grid cell, or null.
inline QWidget* cellWidget(QGridLayout* grid, int row, int column)
{
    QLayoutItem* item = grid->itemAtPosition(row, column);
    return item ? item->widget() : nullptr;
}

// The binding of a key in a collector, or null.
inline HWidget* bindingOf(EventsCollector* collector, const char* name)
{
    for (HWidget* w : collector->widgets())
        if (w->propertyName() == QLatin1String(name))
            return w;
    return nullptr;
}

// The log lines written while the scope lives (the tests' configuration
// sends them to stderr).
class LogCapture
{
public:
    LogCapture() { testing::internal::CaptureStderr(); }
    ~LogCapture()
    {
        if (!m_taken)
            testing::internal::GetCapturedStderr();
    }
    std::string take()
    {
        m_taken = true;
        return testing::internal::GetCapturedStderr();
    }

private:
    bool m_taken = false;
};
