<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>MainInterfaceThread</name>
    <message>
        <source>端口异常， 请检查雷达连接</source>
        <translation>The port is abnormal, please check the lidar connection</translation>
    </message>
    <message>
        <source>连接雷达失败</source>
        <translation>Failed to connect lidar</translation>
    </message>
    <message>
        <source>开启雷达成功</source>
        <translation>Open the lidar successfully</translation>
    </message>
    <message>
        <source>开启雷达失败</source>
        <translation>Failed to open lidar</translation>
    </message>
    <message>
        <source>端口异常, 请检查雷达连接</source>
        <translation>The port is abnormal, please check the lidar connection</translation>
    </message>
    <message>
        <source>已断开</source>
        <translation>Disconnected</translation>
    </message>
    <message>
        <source>低曝光模式</source>
        <translation>Low Exposure</translation>
    </message>
    <message>
        <source>正常曝光模式</source>
        <translation>Noraml exposure mode.</translation>
    </message>
    <message>
        <source>     [待机] 型号: %1    固件版本: %2.%3   硬件版本: %4   序列号: %5   曝光: %6</source>
        <translation>     [Standby] Model: %1    Firmware version: %2.%3   Hardware version: %4   Serial Number: %5   Exposure: %6</translation>
    </message>
</context>
<context>
    <name>StreamDiagnosis</name>
    <message>
        <source>收到雷达数据, 但没有一个点能解码 (数据包校验失败)。可能原因: 雷达发送不带信号强度的采样, 而所选型号带信号强度; 请选择不带信号强度的型号条目。</source>
        <translation>Data arrive from the lidar but no point decodes (packets fail their checksum). Likely cause: the lidar sends samples without intensity while the selected model expects intensity; pick a model entry without intensity.</translation>
    </message>
    <message>
        <source>收到雷达数据, 但没有一个点能解码 (数据包校验失败)。可能原因: 雷达发送带信号强度的采样, 而所选型号不带信号强度; 请选择带信号强度的型号条目。</source>
        <translation>Data arrive from the lidar but no point decodes (packets fail their checksum). Likely cause: the lidar sends samples with intensity while the selected model has none; pick a model entry with intensity (right-click the model list).</translation>
    </message>
    <message>
        <source>收到雷达数据, 但识别不出数据包。可能原因: 波特率 %1 不对; 请使用雷达的波特率。</source>
        <translation>Data arrive from the lidar but no packet is recognised. Likely cause: the wrong baud rate (%1); use the lidar&apos;s baud rate.</translation>
    </message>
</context>
</TS>
