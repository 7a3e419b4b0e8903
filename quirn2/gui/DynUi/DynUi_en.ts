<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>IOBroadcast</name>
    <message>
        <source>rtp</source>
        <translation>RTP streaming (SDP file)</translation>
    </message>
    <message>
        <source>pushServerAccountBased</source>
        <translation>Push to server (account-based)</translation>
    </message>
    <message>
        <source>pushServerPasswordOnly</source>
        <translation>Push to server (password only)</translation>
    </message>
    <message>
        <source>pushServerMulticast</source>
        <translation>Push to server (multicast)</translation>
    </message>
    <message>
        <source>pullServer</source>
        <translation>Pull server</translation>
    </message>
</context>
</TS>
