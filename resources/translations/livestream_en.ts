<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>LiveStreamShare</name>
    <message>
        <source>共享实时数据流</source>
        <translation>Share live stream</translation>
    </message>
    <message>
        <source>以 Foxglove WebSocket 协议在本机共享扫描数据 (/scan, /lidar/status)</source>
        <translation>Serve the scans on this computer over the Foxglove WebSocket protocol (/scan, /lidar/status)</translation>
    </message>
    <message>
        <source>实时数据流: %1</source>
        <translation>Live stream: %1</translation>
    </message>
    <message>
        <source>无法共享实时数据流: %1</source>
        <translation>Cannot share the live stream: %1</translation>
    </message>
</context>
</TS>
