<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko_KR">
<context>
    <name>TFM_PlayMain</name>
    <message>
        <source>Corvella Player</source>
        <translation>Corvella 플레이어</translation>
    </message>
    <message>
        <source>Play a stream…</source>
        <translation>스트림 재생…</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>재생</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>닫기</translation>
    </message>
    <message>
        <source>Play (Space)</source>
        <translation>재생 (Space)</translation>
    </message>
    <message>
        <source>Pause (Space)</source>
        <translation>일시 정지 (Space)</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>정지</translation>
    </message>
    <message>
        <source>Open a recording (Ctrl+O)</source>
        <translation>녹화 파일 열기 (Ctrl+O)</translation>
    </message>
    <message>
        <source>Sound off (M)</source>
        <translation>소리 끄기 (M)</translation>
    </message>
    <message>
        <source>Sound on (M)</source>
        <translation>소리 켜기 (M)</translation>
    </message>
    <message>
        <source>Open a recording</source>
        <translation>녹화 파일 열기</translation>
    </message>
    <message>
        <source>Corvella Movie File (*.icm)</source>
        <translation>Corvella 동영상 파일 (*.icm)</translation>
    </message>
    <message>
        <source>Cannot open %1 (%2)</source>
        <translation>%1을(를) 열 수 없습니다 (%2)</translation>
    </message>
    <message>
        <source>Cannot reach the recording server %1:%2 (%3)</source>
        <translation>녹화 서버 %1:%2에 연결할 수 없습니다 (%3)</translation>
    </message>
    <message>
        <source>The recording server reports an error %1: %2</source>
        <translation>녹화 서버 오류 %1: %2</translation>
    </message>
    <message>
        <source>[%s] [Start: %s]</source>
        <translation>[%s] [시작: %s]</translation>
    </message>
</context>
<context>
    <name>TFR_Player</name>
    <message>
        <source>Show large</source>
        <translation>크게 보기</translation>
    </message>
    <message>
        <source>Show small</source>
        <translation>작게 보기</translation>
    </message>
    <message>
        <source>Screen Sender : %s</source>
        <translation>화면 공유자 : %s</translation>
    </message>
</context>
<context>
    <name>TStreamDialog</name>
    <message>
        <source>Play a stream</source>
        <translation>스트림 재생</translation>
    </message>
    <message>
        <source>folder/meeting</source>
        <translation>폴더/회의</translation>
    </message>
    <message>
        <source>Server:</source>
        <translation>서버:</translation>
    </message>
    <message>
        <source>Port:</source>
        <translation>포트:</translation>
    </message>
    <message>
        <source>Domain:</source>
        <translation>도메인:</translation>
    </message>
    <message>
        <source>Stream:</source>
        <translation>스트림:</translation>
    </message>
    <message>
        <source>Opened before:</source>
        <translation>최근에 연 스트림:</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>재생</translation>
    </message>
</context>
</TS>
