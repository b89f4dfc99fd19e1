<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko_KR">
<context>
    <name>QAbstractFileIconProvider</name>
    <message>
        <source>Folder</source>
        <comment>All other platforms</comment>
        <translation>폴더</translation>
    </message>
    <message>
        <source>File</source>
        <translation>파일</translation>
    </message>
    <message>
        <source>Shortcut</source>
        <comment>All other platforms</comment>
        <translation>바로 가기</translation>
    </message>
</context>
<context>
    <name>TExportDialog</name>
    <message>
        <source>Export to video</source>
        <translation>동영상으로 내보내기</translation>
    </message>
    <message>
        <source>The extension picks the kind of video: .mp4 (plays everywhere), .webm or .mkv</source>
        <translation>확장자가 동영상 종류를 정합니다: .mp4(어디서나 재생), .webm 또는 .mkv</translation>
    </message>
    <message>
        <source>Choose…</source>
        <translation>선택…</translation>
    </message>
    <message>
        <source>File:</source>
        <translation>파일:</translation>
    </message>
    <message>
        <source>Every participant, tiled</source>
        <translation>모든 참가자, 바둑판 배열</translation>
    </message>
    <message>
        <source>The main participant only</source>
        <translation>주 참가자만</translation>
    </message>
    <message>
        <source>Screens:</source>
        <translation>화면:</translation>
    </message>
    <message>
        <source>Width x height in pixels; screens keep their shape</source>
        <translation>너비 x 높이(픽셀); 화면 비율은 유지됩니다</translation>
    </message>
    <message>
        <source>Size:</source>
        <translation>크기:</translation>
    </message>
    <message>
        <source>h:mm:ss or seconds; empty: the start or the end</source>
        <translation>h:mm:ss 또는 초; 비우면 처음 또는 끝</translation>
    </message>
    <message>
        <source>to</source>
        <translation>~</translation>
    </message>
    <message>
        <source>Part:</source>
        <translation>구간:</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>내보내기</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>닫기</translation>
    </message>
    <message>
        <source>the end</source>
        <translation>끝</translation>
    </message>
    <message>
        <source>MP4 video (*.mp4)</source>
        <translation>MP4 동영상 (*.mp4)</translation>
    </message>
    <message>
        <source>WebM video (*.webm)</source>
        <translation>WebM 동영상 (*.webm)</translation>
    </message>
    <message>
        <source>Matroska video (*.mkv)</source>
        <translation>Matroska 동영상 (*.mkv)</translation>
    </message>
    <message>
        <source>No recording is open.</source>
        <translation>열린 녹화가 없습니다.</translation>
    </message>
    <message>
        <source>Size: give width x height in even pixels, e.g. 1280x720.</source>
        <translation>크기: 너비 x 높이를 짝수 픽셀로 입력하세요(예: 1280x720).</translation>
    </message>
    <message>
        <source>Part: give times as h:mm:ss or seconds.</source>
        <translation>구간: 시간을 h:mm:ss 또는 초로 입력하세요.</translation>
    </message>
    <message>
        <source>Cannot export: %1</source>
        <translation>내보낼 수 없습니다: %1</translation>
    </message>
    <message>
        <source>%1 exists already. Replace it?</source>
        <translation>%1 파일이 이미 있습니다. 바꾸시겠습니까?</translation>
    </message>
    <message>
        <source>Exporting…</source>
        <translation>내보내는 중…</translation>
    </message>
    <message>
        <source>%1 exported, downloading</source>
        <translation>%1 내보냄, 내려받는 중</translation>
    </message>
    <message>
        <source>Cancelling…</source>
        <translation>취소하는 중…</translation>
    </message>
    <message>
        <source>%1 % — %2 of %3</source>
        <translation>%1 % — %3 중 %2</translation>
    </message>
    <message>
        <source> — %1 real time</source>
        <translation> — 실시간의 %1</translation>
    </message>
    <message>
        <source> — %1 left</source>
        <translation> — %1 남음</translation>
    </message>
    <message>
        <source>Exported %1 to %2.</source>
        <translation>%1 길이를 %2(으)로 내보냈습니다.</translation>
    </message>
    <message>
        <source>Exported %1 to %2, as far as the recording could be read: %3</source>
        <translation>%1 길이를 %2(으)로 녹화를 읽을 수 있는 데까지 내보냈습니다: %3</translation>
    </message>
    <message>
        <source>Cancelled; no file was written.</source>
        <translation>취소했습니다. 파일을 만들지 않았습니다.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
</context>
<context>
    <name>TFM_PlayMain</name>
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
        <source>Playback speed ([ slower, ] faster, Backspace normal)</source>
        <translation>재생 속도 ([ 느리게, ] 빠르게, Backspace 보통)</translation>
    </message>
    <message>
        <source>%1 (normal)</source>
        <translation>%1 (보통)</translation>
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
        <source>Cannot connect to the recording server %1:%2 (%3)</source>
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
    <message>
        <source>%1 %</source>
        <translation>%1 %</translation>
    </message>
    <message>
        <source>CorvellaPlayer</source>
        <translation>Corvella 플레이어</translation>
    </message>
    <message>
        <source>No sound output: playing without sound. Sound off (M)</source>
        <translation>사운드 출력 없음: 소리 없이 재생합니다. 소리 끄기 (M)</translation>
    </message>
    <message>
        <source>Export to video…</source>
        <translation>동영상으로 내보내기…</translation>
    </message>
    <message>
        <source>Menu</source>
        <translation>메뉴</translation>
    </message>
    <message>
        <source>Open a recording to export it</source>
        <translation>내보낼 녹화를 먼저 여세요</translation>
    </message>
    <message>
        <source>Save the picture</source>
        <translation>화면 저장</translation>
    </message>
    <message>
        <source>PNG image (*.png)</source>
        <translation>PNG 이미지 (*.png)</translation>
    </message>
    <message>
        <source>No screen shared</source>
        <translation>공유된 화면 없음</translation>
    </message>
    <message>
        <source>Not downloaded yet</source>
        <translation>아직 다운로드되지 않음</translation>
    </message>
    <message>
        <source>Pictures from %1 on cannot be read</source>
        <translation>%1 이후의 화면을 읽을 수 없음</translation>
    </message>
    <message>
        <source>Pictures from %1 on cannot be read: the screen file is damaged or incomplete</source>
        <translation>%1 이후의 화면을 읽을 수 없습니다: 화면 파일이 손상되었거나 불완전합니다</translation>
    </message>
    <message>
        <source>No sound file</source>
        <translation>소리 파일 없음</translation>
    </message>
    <message>
        <source>%1 joined</source>
        <translation>%1 님 입장</translation>
    </message>
    <message>
        <source>%1 left</source>
        <translation>%1 님 퇴장</translation>
    </message>
    <message>
        <source>Resumed at %1 - Home to start over</source>
        <translation>%1부터 이어서 재생 - 처음부터 보려면 Home</translation>
    </message>
    <message>
        <source>No picture to save</source>
        <translation>저장할 화면이 없습니다</translation>
    </message>
    <message>
        <source>Cannot save %1</source>
        <translation>%1을(를) 저장할 수 없습니다</translation>
    </message>
    <message>
        <source>Saved %1</source>
        <translation>%1 저장됨</translation>
    </message>
    <message>
        <source>The stream has stopped: %1</source>
        <translation>스트림이 멈췄습니다: %1</translation>
    </message>
    <message>
        <source>reconnecting...</source>
        <translation>다시 연결하는 중...</translation>
    </message>
    <message>
        <source>The connection to the recording server is lost (%1)</source>
        <translation>녹화 서버와의 연결이 끊겼습니다 (%1)</translation>
    </message>
    <message>
        <source>Connecting to %1:%2…</source>
        <translation>%1:%2에 연결하는 중…</translation>
    </message>
    <message>
        <source>Loading... %1 %</source>
        <translation>불러오는 중... %1 %</translation>
    </message>
    <message>
        <source>Play or pause</source>
        <translation>재생 또는 일시 정지</translation>
    </message>
    <message>
        <source>Back 5 seconds</source>
        <translation>5초 뒤로</translation>
    </message>
    <message>
        <source>Forward 5 seconds</source>
        <translation>5초 앞으로</translation>
    </message>
    <message>
        <source>To the start</source>
        <translation>처음으로</translation>
    </message>
    <message>
        <source>Slower</source>
        <translation>느리게</translation>
    </message>
    <message>
        <source>Faster</source>
        <translation>빠르게</translation>
    </message>
    <message>
        <source>Normal speed</source>
        <translation>보통 속도</translation>
    </message>
    <message>
        <source>Louder</source>
        <translation>소리 크게</translation>
    </message>
    <message>
        <source>Quieter</source>
        <translation>소리 작게</translation>
    </message>
    <message>
        <source>Sound off or on</source>
        <translation>소리 끄기 또는 켜기</translation>
    </message>
    <message>
        <source>Full screen (also F11, or a double-click on the picture)</source>
        <translation>전체 화면 (F11 또는 화면 더블클릭도 됨)</translation>
    </message>
    <message>
        <source>Leave full screen</source>
        <translation>전체 화면 나가기</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>끝내기</translation>
    </message>
    <message>
        <source>To the next moment someone joined or left</source>
        <translation>다음 참가 또는 퇴장 시점으로</translation>
    </message>
    <message>
        <source>To the moment before</source>
        <translation>이전 시점으로</translation>
    </message>
    <message>
        <source>Export to video</source>
        <translation>동영상으로 내보내기</translation>
    </message>
    <message>
        <source>This list of keys</source>
        <translation>이 단축키 목록</translation>
    </message>
    <message>
        <source>Keyboard shortcuts</source>
        <translation>단축키</translation>
    </message>
    <message>
        <source>Open…</source>
        <translation>열기…</translation>
    </message>
    <message>
        <source>Open a stream…</source>
        <translation>스트림 열기…</translation>
    </message>
    <message>
        <source>About CorvellaPlayer</source>
        <translation>CorvellaPlayer 정보</translation>
    </message>
    <message>
        <source>Double-click on the picture</source>
        <translation>화면 더블클릭</translation>
    </message>
    <message>
        <source>Double-click on the title</source>
        <translation>제목 더블클릭</translation>
    </message>
    <message>
        <source>Full screen</source>
        <translation>전체 화면</translation>
    </message>
    <message>
        <source>Wheel over the seek bar</source>
        <translation>탐색 막대 위에서 휠</translation>
    </message>
    <message>
        <source>Back or forward 5 seconds</source>
        <translation>5초 뒤로 또는 앞으로</translation>
    </message>
    <message>
        <source>Key</source>
        <translation>키</translation>
    </message>
    <message>
        <source>Does</source>
        <translation>동작</translation>
    </message>
    <message>
        <source>&lt;b&gt;CorvellaPlayer&lt;/b&gt; %1&lt;br&gt;&lt;br&gt;Plays meeting recordings: the shared screens, the voice and who took part, from files or streamed from a recording server, and exports them to video.</source>
        <translation>&lt;b&gt;CorvellaPlayer&lt;/b&gt; %1&lt;br&gt;&lt;br&gt;회의 녹화를 재생합니다: 공유된 화면, 음성, 참가자를 파일에서 또는 녹화 서버에서 스트리밍으로 재생하고 동영상으로 내보냅니다.</translation>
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
    <name>TStartPage</name>
    <message>
        <source>Recordings opened before</source>
        <translation>최근에 연 녹화</translation>
    </message>
    <message>
        <source>No recording has been opened yet.

Open one with the open button below or Ctrl+O, or drop its .icm file on this window.

To play a stream from a recording server, use the stream button at the top left, or start the player with a corvella:// link.</source>
        <translation>아직 연 녹화가 없습니다.

아래의 열기 버튼이나 Ctrl+O로 열거나, .icm 파일을 이 창에 끌어다 놓으십시오.

녹화 서버의 스트림을 재생하려면 왼쪽 위의 스트림 버튼을 누르거나 corvella:// 링크로 플레이어를 시작하십시오.</translation>
    </message>
    <message>
        <source>Missing: no longer on disk (Delete removes it from the list)</source>
        <translation>없음: 디스크에 더 이상 없습니다 (Delete 키로 목록에서 제거)</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>열기</translation>
    </message>
    <message>
        <source>Remove from the list</source>
        <translation>목록에서 제거</translation>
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
    <message>
        <source>Remove from the list</source>
        <translation>목록에서 삭제</translation>
    </message>
    <message>
        <source>[TLS]</source>
        <translation>[TLS]</translation>
    </message>
    <message>
        <source>Secure connection (TLS)</source>
        <translation>보안 연결 (TLS)</translation>
    </message>
</context>
</TS>
